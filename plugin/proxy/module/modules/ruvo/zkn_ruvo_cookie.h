/* The token object of the interoperable token modules: a token read from a
 * received cookie (for one request, on the stack), or the token a session's
 * user is given towards the protected server (kept in the session, never
 * replicated: a token is made again wherever the session goes). */
#ifndef ZKN_RUVO_COOKIE_H
#define ZKN_RUVO_COOKIE_H

#include <stdint.h>

#include <string>

#include "ruvo/ruvo_token.h"
#include "zkn/module/zkn_session_data.h"

class ZKNRUVOCookie : public ZKNSessionData {
public:
    static const ZKNStringRef m_type;  // "ruvo2" or "ruvo" by build

    /* A received token (cookie value); read on first use. */
    ZKNRUVOCookie(const ruvo_key_set* keys, const ZKNStringRef& value, const ZKNStringRef& virtualHost,
                  const ZKNStringRef& module);
    /* A token to make for the credential's user (Algorithms of createUserDN)
     * with the lifetime in seconds; *status is always 0. */
    ZKNRUVOCookie(const ruvo_key_set* keys, int32_t lifetime, long credential, const ZKNStringRef& virtualHost,
                  const ZKNStringRef& module, uint32_t* status);
    ~ZKNRUVOCookie() override;

    /* Made over the library's token allocator (taken by the kinds in
     * initialize, given back in shutdown); null without memory. */
    static ZKNRUVOCookie* make(const ruvo_key_set* keys, int32_t lifetime, long credential,
                               const ZKNStringRef& virtualHost, const ZKNStringRef& module);
    static uint32_t acquireAllocator();
    static void releaseAllocator();
    void deleteMe() override;

    /* Read the token first when still unknown; null / 0 when it does not
     * read. */
    const char* userName();
    long expiryTime();
    /* 0 or the mapped token-library status (DVZIC0412E logged, without the
     * token; the text is then forgotten); 0x35f02002 for an empty text. */
    uint32_t decodeCookie();
    /* The current token, made anew (valid for twice the lifetime) when there
     * is none or its expiry lies before now. keys: the calling kind's, which
     * may be newer than those of the kind that made the object (a reload).
     * 0 or the mapped status (DVZIC0410E logged). */
    uint32_t value(const ruvo_key_set* keys, long now, const std::string** text);
    /* The user a made token names: the credential's registry identity, or
     * "unauthenticated" without one. */
    void createUserDN(long credential);

private:
    void forgetToken();

    const ruvo_key_set* m_keys;
    int32_t m_lifetime = 0;
    long m_expiry = 0;
    std::string m_userName;
    std::string m_token;
    const char* m_virtualHostNameRef;
    const char* m_moduleNameRef;
};

#endif
