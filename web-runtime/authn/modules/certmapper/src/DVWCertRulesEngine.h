// The certificate-mapping rule: an XSLT style sheet compiled once and
// applied to the XML document of each certificate; its output, framed by
// "!", is the mapping result.
#ifndef DVW_CERT_RULES_ENGINE_H
#define DVW_CERT_RULES_ENGINE_H

#include <string>

#include <xalanc/Include/PlatformDefinitions.hpp>

#include "DVWTlkitAttrMap.h"
#include "kv/ytauthn.h"

namespace XALAN_CPP_NAMESPACE {
class XalanTransformer;
class XalanCompiledStylesheet;
}  // namespace XALAN_CPP_NAMESPACE

class DVWCertRulesEngine {
public:
    static constexpr size_t kOutputLimit = 2055;

    DVWCertRulesEngine() = default;
    ~DVWCertRulesEngine();
    DVWCertRulesEngine(const DVWCertRulesEngine&) = delete;
    DVWCertRulesEngine& operator=(const DVWCertRulesEngine&) = delete;

    unsigned long initialize(const char* ruleFile);
    unsigned long loadRule(const char* ruleFile);
    unsigned long evaluate(const ytauthn_ssl_info_t* elements, std::string& result) const;

    // The text between the "!" marks of a rule's output (white space at
    // both ends ignored); 0x1005b3b4 when the output is not framed so. A
    // cut output (longer than the buffer) is refused.
    static unsigned long frame(const std::string& output, bool cut, std::string& result);
    // The rule file's text without its XML comments (and the blanks before
    // each).
    static std::string withoutComments(std::string text);

    const std::string& ruleText() const { return ruleText_; }
    const DVWTlkitAttrMap& attrMap() const { return attrMap_; }

private:
    XALAN_CPP_NAMESPACE::XalanTransformer* transformer_ = nullptr;
    const XALAN_CPP_NAMESPACE::XalanCompiledStylesheet* stylesheet_ = nullptr;
    DVWTlkitAttrMap attrMap_;
    std::string ruleText_;
};

#endif
