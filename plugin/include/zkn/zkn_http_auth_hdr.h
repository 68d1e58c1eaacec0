/* The value of an Authorization header that carries a user name and a
 * password: the basic scheme ("Basic " + Base64 of "user:password") and the
 * "ldappwd " scheme (Base64 of a length-prefixed user name and a password). */
#ifndef ZKN_HTTP_AUTH_HDR_H
#define ZKN_HTTP_AUTH_HDR_H

#include "zkn/zkn_strings.h"

class ZKNHTTPAuthHdr {
public:
    enum zkn_auth_qualifier_e { zkn_auth_basic = 0, zkn_auth_ldappwd = 1 };
    struct Qualifier {
        const char* text;
        int length;
    };
    static const Qualifier m_validQualifiers[2];

    ZKNHTTPAuthHdr() = default;
    virtual ~ZKNHTTPAuthHdr();

    /* Parses an incoming value: 0, 0x35f02002 for an unknown scheme,
     * 0x35f02184 for a payload that does not hold a user and a password. */
    unsigned long set(const ZKNStringRef& value);
    /* Builds a value: 0, or 0x35f02035 for an unknown qualifier. */
    unsigned long set(int qualifier, const ZKNStringRefT<char>& user, const ZKNStringRefT<char>& password);

    /* Point the reference at the stored text; 0x35f02002 when it is empty. */
    unsigned long getUserName(ZKNStringRefT<char>* out) const;
    unsigned long getPassword(ZKNStringRefT<char>* out) const;
    unsigned long getAuthHdr(ZKNStringRef* out) const;
    zkn_auth_qualifier_e getQualifier() const { return m_qualifier; }

private:
    ZKNString m_user;
    ZKNString m_password;
    ZKNString m_header;
    zkn_auth_qualifier_e m_qualifier = zkn_auth_basic;
};

#endif
