// Where a certificate-mapping rule's search string finds its user. The
// search string, written by the rule inside its "!" frame:
//   userreg base='<base DN>' attr='<attribute>' !<LDAP filter>
// The attribute "dn" (any letter case) names the entry's DN itself.
#ifndef DVW_CERT_USER_REGISTRY_H
#define DVW_CERT_USER_REGISTRY_H

#include <string>

class DVWCertUserRegistry {
public:
    static const char* const userRegKey_;
    static constexpr unsigned long kNoSearchString = 0x389d02fd;
    static constexpr unsigned long kMalformed = 0x1321206e;

    virtual ~DVWCertUserRegistry() = default;
    virtual unsigned long initialize() = 0;
    virtual unsigned long search(const std::string& text, std::string& identity) = 0;

    // 0, kNoSearchString (the text names the user itself) or kMalformed.
    static unsigned long parseSearchString(const std::string& text, std::string& base, std::string& attribute,
                                           std::string& filter);
};

// The search through the registry library (the directory of the store).
class DVWCertLDAPUserRegistry : public DVWCertUserRegistry {
public:
    static constexpr unsigned long kTooMany = 0x1005b304;
    static constexpr unsigned long kNotFound = 0x1005b308;
    unsigned long initialize() override { return 0; }
    unsigned long search(const std::string& text, std::string& identity) override;
};

#endif
