// The identity-headers module library. Accepting: a trusted upstream proxy
// (a multiplexing proxy agent) forwards the request with identity headers
// ("yt-creds", "yt-user", "yt-user-l", the client address headers), and the
// user behind it is authenticated by them in the second authentication
// pass and keeps a session keyed by the header. Generating: after a
// permitted decision the web server receives the user's identity in
// "yt-user", "yt-user-l", "yt-creds", "yt-groups", the address headers and
// the server-name header; the client's own identity headers never reach it
// unless the session came through a trusted agent.
#ifndef ZKN_YT_HEADERS_MODULE_H
#define ZKN_YT_HEADERS_MODULE_H

#include <stdint.h>

#include <string>

#include "zkn/module/zkn_module.h"
#include "zkn/module/zkn_module_library.h"
#include "zkn/module/zkn_post_authzn_module.h"
#include "zkn/module/zkn_session_module.h"
#include "zkn/module/zkn_yt_auth_module.h"
#include "zkn/zkn_charset_decoder.h"
#include "zkn_yt_headers_text.h"

class ZKNProxyRequest;

class ZKNYTHeadersModule : public ZKNModule {
public:
    static const ZKNStringRef m_sessionDataType;  // "yt-headers"

    /* "accept" and "use-utf8"; 0x35f02197 after DVZIC0406E for a type that
     * cannot be accepted. */
    uint32_t initialize() override;
    uint32_t shutdown() override;
    bool isReloadable() override { return true; }

    bool accepts(int type) const { return type > 0 && type < zkn_yt_types && m_accept[type]; }
    bool useUTF8() const { return m_useUTF8; }
    int sessionDataKey() const { return m_sessionDataKey; }

private:
    uint32_t makeAcceptList(const std::vector<std::string>& values);

    bool m_accept[zkn_yt_types] = {};
    bool m_useUTF8 = false;
    int m_sessionDataKey = -1;
    bool m_allocatorHeld = false;
};

/* The accepted identity headers of one request, read in the accept
 * order ("yt-creds", "yt-user", "yt-user-l", the two address headers),
 * decoded to UTF-8 unless "use-utf8" says they are. */
class ZKNYTHeadersReader {
public:
    ZKNYTHeadersReader(const ZKNYTHeadersModule& module, const ZKNCharsetDecoder& decoder, ZKNProxyRequest* request,
                       ZKNAllocator* allocator);
    /* The next accepted header present: its type and value; false at the
     * end. */
    bool next(int* type, ZKNStringRef* value);

private:
    const ZKNYTHeadersModule& m_module;
    const ZKNCharsetDecoder& m_decoder;
    ZKNProxyRequest* m_request;
    ZKNString m_decoded;
    ZKNCharsetDecoder::Context m_context;
    bool m_chosen = false, m_fetched = false;
    ZKNStringRef m_acceptCharset;
    ZKNNCPStringRef m_userAgent;
    int m_index = 0;
};

class ZKNYTHeadersAuthModule : public ZKNYTAuthModule {
public:
    ZKNYTHeadersAuthModule();
    uint32_t initialize() override;
    uint32_t shutdown() override { return 0; }
    /* Only in the second pass of a trusted agent's request (secondary):
     * the first accepted header present authenticates the user behind it. */
    uint32_t authenticate(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, int secondary) override;
    uint32_t generateAuthRequest(ZKNProxyTransaction*, ZKNSessionRef*, int) override { return 0x35f02001u; }

private:
    uint32_t getUserCred(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, ZKNAuthnType type,
                         const ZKNStringRef& userName, long* credential);
    uint32_t getDelegateCred(const ZKNStringRef& value, ZKNSessionRef* sessionRef, ZKNAuthnType type,
                             long* credential);
    uint32_t getIPAddrCred(ZKNProxyTransaction* transaction, const ZKNStringRef& uri, ZKNSessionRef* sessionRef);

    ZKNYTHeadersModule* m_module = nullptr;
    ZKNCharsetDecoder m_decoder;
};

class ZKNYTHeadersSessionModule : public ZKNSessionModule {
public:
    ~ZKNYTHeadersSessionModule() override;
    uint32_t initialize() override;
    uint32_t shutdown() override;
    /* The authentication kind of the library must be configured too. */
    uint32_t getDependencies() const override { return 1; }
    /* Only for the requests of a trusted agent: the session of the first
     * accepted header that names one. */
    uint32_t getSession(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) override;
    /* Only secondary sessions made from a header are kept under it. */
    uint32_t storeSession(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) override;
    uint32_t logoutSession(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) override;

private:
    ZKNModuleInitFlag m_initialized;
    ZKNYTHeadersModule* m_module = nullptr;
    ZKNCharsetDecoder m_decoder;
};

class ZKNYTHeadersPostAuthznModule : public ZKNPostAuthznModule {
public:
    /* "generate" and "server-name-header"; 0x35f02197 after DVZIC0406E for
     * a type that cannot be generated; 0x35f02035 after DVZIC0211E when the
     * server name is generated but not configured. */
    uint32_t initialize() override;
    uint32_t shutdown() override { return 0; }
    /* Removes the client's identity headers (unless the session is
     * secondary), then writes the generated ones for a permitted request
     * with a credential. */
    uint32_t handlePostAuthzn(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                              ZKNProxyDecision* decision) override;

private:
    uint32_t setYTHeader(ZKNProxyTransaction* transaction, const char* name, const ZKNStringRefT<char>& value);
    uint32_t setUserHeader(ZKNProxyTransaction* transaction, ZKNSession* session, const char* attribute,
                           const char* name);
    uint32_t setCredsHeader(ZKNProxyTransaction* transaction, ZKNSession* session);
    uint32_t setGroupHeader(ZKNProxyTransaction* transaction, ZKNSession* session);
    uint32_t setIPAddrHeader(ZKNProxyTransaction* transaction);

    bool m_generate[zkn_yt_types] = {};
    std::string m_serverNameHeader = "yt-server-name";
    std::string m_serverName;
    ZKNYTHeadersModule* m_module = nullptr;
};

#endif
