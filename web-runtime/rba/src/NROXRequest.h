// The XACML 2.0 request context of one decision as 24 text pieces: a fixed
// frame (the requesting machine, the access subject, the resource, the
// action and the environment) around the attributes built from the
// application context and the credential. The pieces go to the decision
// service as the "any" content of its Request element, whose prefix ns1 the
// SOAP layer binds to the XACML context namespace.
#ifndef RBA_NROXREQUEST_H
#define RBA_NROXREQUEST_H

#include <map>
#include <string>
#include <vector>

#include "NROXData.h"
#include "RBAAttribute.h"
#include "bexsec_axiscpp/AxisTypes.h"

using AuditMap = std::map<std::string, std::string>;

class NROXRequest {
public:
    static constexpr int kPieces = 24;

    NROXRequest(const std::string& contextId, const std::string& version, const std::string& serverName,
                const char* resource, const char* action, const std::string& inheritedPop);
    NROXRequest(const NROXRequest&) = delete;
    NROXRequest& operator=(const NROXRequest&) = delete;

    // 0, or the non-zero result of building the attributes (the variable
    // pieces are then left unset).
    int formatRequest(NROXData& data, AuditMap* audit, bool useRealClientIp, bool provideOldIds);
    const bexsec_axiscpp::AnyType* request();
    // The whole document (tests, traces).
    std::string text() const;

    // The decision service's base URI of its audit identifiers and of its
    // policy-distribution issuer; set at every start of the plug-in, to the
    // configured one or this default.
    static constexpr const char* kDefaultServiceURI = "http://www.corvane.com/security";
    static void setServiceURI(const std::string& uri);
    static const std::string& serviceURI();

    int createAttributes(NROXData& data, AuditMap* audit, bool provideOldIds);
    int createCredentials(NROXData& data, AuditMap* audit, bool useRealClientIp, bool provideOldIds);

    static void appendAttributesToStr(const std::vector<RBAAttribute>& list, std::string& out);
    // True when the attribute must be left out: one of its values is empty.
    static bool validAttribute(const RBAAttribute& attribute);
    static void replaceSpecialXMLChars(const std::string& text, std::string& out);
    static std::string escaped(const std::string& text);
    // The built-in mapping of a context key; other keys by configuration.
    static void getUpdatedAttributeAttrInfo(const std::string& key, std::string* id, std::string* type,
                                            int* category);
    static void getDataTypeURL(const std::string& word, std::string* type);
    static int getCategory(const std::string& word);
    // false when the credential name is in the table (id and type mapped).
    static bool getUpdatedSubjectAttrInfo(const std::string& name, std::string* id, std::string* type);
    bool handleMultivaluedSubjectAttr(const std::string& id, const std::string& value);
    static bool findClientIP(const NROXData& data, std::string* ip);
    static bool findCredKey(const NROXData& data, const std::string& name, std::string* value);
    static bool findCredNetworkAddrString(const NROXData& data, std::string* value);
    void forceURNClientIP(const NROXData& data);
    void inspectInputPermInfo(unsigned long permissionInfo);

    const std::string& subjectAttributes() const { return subjectText_; }
    const std::string& environmentAttributes() const { return environmentText_; }
    const std::string& resourceAttributes() const { return resourceText_; }
    const std::string& actionAttributes() const { return actionText_; }

private:
    std::string pieces_[kPieces];
    char* view_[kPieces] = {};
    bexsec_axiscpp::AnyType any_;
    std::string environmentText_, subjectText_, resourceText_, actionText_;
    std::string resource_, action_, contextId_, version_, serverName_, inheritedPop_;
    std::vector<RBAAttribute> subjects_, actions_, resources_;
};

#endif
