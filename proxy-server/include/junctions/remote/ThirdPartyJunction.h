// The junction kind that forwards requests to HTTP back-end servers (as
// opposed to the proxy's own files): the base of the TCP, TLS, proxied and
// mutual kinds. It holds the junction's options from its definition and
// prepares the copy of the client's request that is written to a back end:
// the identity headers the proxy vouches for, with any the client sent
// removed, the stateful server's cookie and the supplied authorization. On
// the way back it keeps the back ends' cookies apart in the browser's one
// cookie space (junction-specific names and paths) and answers the single
// sign-on challenges it can (ThirdPartyJunctionResponse.cpp).
#ifndef JUNCTIONS_REMOTE_THIRDPARTYJUNCTION_H
#define JUNCTIONS_REMOTE_THIRDPARTYJUNCTION_H

#include <cstdint>
#include <pthread.h>

#include <memory>
#include <string>

#include "junctions/remote/RemoteJunction.h"

// Bits of the junction flags word that this kind reads.
enum : uint32_t {
    JCT_BASICAUTH_MASK = 0x0000000Fu,
    JCT_BASICAUTH_IGNORE = 1,
    JCT_BASICAUTH_FILTER = 2,
    JCT_BASICAUTH_SUPPLY = 4,
    JCT_BASICAUTH_VYN = 8,
    JCT_FLAG_CLIENTID = 0x00000010u,
    JCT_FLAG_STATEFUL = 0x00000020u,
    JCT_FLAG_YTSSL = 0x00000040u,
    JCT_FLAG_REMOTEADDRESS = 0x00000080u,
    JCT_FLAG_SCRIPTCOOKIE = 0x00000100u,
    JCT_FLAG_MUTAUTHCERT = 0x00000200u,
    JCT_FLAG_MUTAUTHBA = 0x00000400u,
    JCT_FLAG_YT_USER = 0x00000800u,
    JCT_FLAG_YT_GROUPS = 0x00001000u,
    JCT_FLAG_YT_CREDS = 0x00002000u,
    JCT_FLAG_YT_USER_L = 0x00004000u,
    JCT_FLAG_SESSIONCOOKIE = 0x00008000u,
    JCT_FLAG_RUVOKEYFILE = 0x00010000u,
    JCT_FLAG_PRESERVECOOKIENAMES = 0x00040000u,
    JCT_FLAG_REQUESTENCODING = 0x00080000u,
    JCT_FLAG_COOKIENAMEINCLUDEPATH = 0x00800000u,
    JCT_FLAG_RUVOVERSION2 = 0x10000000u,
    JCT_FLAG_RVOXJCTSSO = 0x40000000u,
    // Bits no back-end junction may carry (a local-junction option and an
    // unused bit).
    JCT_FLAGS_NOT_REMOTE = 0x84000000u,
};

// Identity-header encodings.
enum : uint32_t { JCT_ENC_UTF8_BIN = 0, JCT_ENC_UTF8_URI = 1, JCT_ENC_LCP_BIN = 2, JCT_ENC_LCP_URI = 3 };

class Cookie;
class FssoConfig;
class RVOXSSOConfig;
class CookieSet;
class HTTPHeaderSet;

struct ruvo_key_set;
struct ruvo_cache_t;

class ThirdPartyJunction : public RemoteJunction {
  public:
    explicit ThirdPartyJunction(const char* point);
    ~ThirdPartyJunction() override;

    unsigned long buildFrom(const tarv_jct_s_t* record) override;
    bool isCaseSensitive() const override { return caseSensitive_; }
    // The forms sign-on configuration (a FssoConfig), or null.
    void* getFssoConfig() override { return fssoConfig_.get(); }
    unsigned long doFindResource(HTTPRequest* request, ResourceInfo** info) override;
    unsigned long doGetAuthznInfo(ResourceInfo* info, HTTPRequest* request,
                                  std::string* objectName, uint32_t* flags) override;
    unsigned long doFindDir(const char* path, std::string* out) override;
    unsigned long doConvert(tarv_jct_s_t* record) override;
    unsigned long prepareRequest(h_s_t* h, HTTPRequest* clientRequest, HTTPRequest* backendRequest,
                                 JunctionServer** server, RequestInfo** requestInfo,
                                 HTTPResponse* response) override;
    // *reprocess on entry: this response answers a request sent again; on
    // return: send the (amended) back-end request once more. A challenge of
    // supplied credentials that sets cookies is answered with one retry
    // carrying them; any other challenge the junction cannot answer ends
    // the request.
    unsigned long processResponse(h_s_t* h, tarv_client_ident_s_t* identity,
                                  RequestInfo* requestInfo, JunctionServer* server,
                                  HTTPRequest* clientRequest, HTTPRequest* backendRequest,
                                  HTTPResponse* response, bool* reprocess) override;
    // True when the browser may send this junction's requests without the
    // junction prefix (the junction cookie script or the junction mapping
    // table put them back): its cookies then get junction-specific names
    // and the path "/". Never for a virtual-host junction.
    virtual bool isRequestReprocessing() const;
    // The back end's cookie name is kept as it is (all names on a junction
    // that asks for it, or a name listed in [preserve-cookie-names]).
    virtual bool preserveCookieName(const Cookie* cookie) const;

    // --- cookie names and paths -------------------------------------------
    // The junction-specific name of a back end's cookie. scratch caches the
    // path piece of cookies without a path for one response; it starts empty.
    void mangleCookieName(HTTPRequest* clientRequest, std::string* scratch, Cookie* cookie) const;
    // A cookie the browser sent: its back-end name restored (0), or 1 when
    // it belongs to another junction or path and must not be forwarded.
    int demangleCookieName(Cookie* cookie, const char* pathPrefix) const;
    int cleanCookieName(Cookie* cookie, const char* pathPrefix) const {
        return demangleCookieName(cookie, pathPrefix);
    }
    // True when the browser's cookie must be removed from the back-end request.
    bool cleanCookie(Cookie* cookie, const char* pathPrefix) const;
    // Most specific path first among cookies of one name; every path emptied.
    void reorderCookies(CookieSet* cookies) const;
    void cleanSetCookieName(HTTPRequest* clientRequest, std::string* scratch, Cookie* cookie,
                            bool rename) const;
    void cleanSetCookiePath(Cookie* cookie, bool reprocessing, bool hadDomain) const;
    // 0 keep, 1 drop: a back end's Set-Cookie made fit for the browser.
    int cleanSetCookie(HTTPRequest* clientRequest, std::string* scratch, Cookie* cookie,
                       const char* host, bool reprocessing) const;

    // Places a federated single sign-on token into the back-end request (a
    // header or a cookie, as the junction's stanza says), from the tokens
    // the session holds for the junction or fetched for the user.
    unsigned long handleRVOXSSO(h_s_t* h, tarv_client_ident_s_t* identity, HTTPRequest* backendRequest);
    const RVOXSSOConfig* rvoxConfig() const { return rvoxConfig_.get(); }

    bool win32Checking() const { return win32_; }
    uint32_t basicAuthMode() const { return flags_ & JCT_BASICAUTH_MASK; }
    uint32_t requestEncoding() const { return encoding_; }
    const std::string& vynTarget() const { return vynTarget_; }
    const std::string& mutualAuth() const { return mutualAuth_; }

    // Sends a header, cut into "<name>-<n>" pieces with a "<name>-segments"
    // count when it reaches [junction] max-vortane-header-size.
    static void splitHeader(const char* name, const std::string& value, HTTPHeaderSet* headers);
    // An identity value in the junction's identity-header encoding.
    std::string encodeString(const std::string& text) const;

  private:
    unsigned long addIdentityHeaders(h_s_t* h, const std::string* userName,
                                     HTTPRequest* backendRequest);
    unsigned long addAuthorization(h_s_t* h, int service, const std::string* userName,
                                   HTTPRequest* backendRequest);
    void addRemoteAddress(h_s_t* h, HTTPRequest* backendRequest) const;
    void forwardSessionCookie(h_s_t* h, HTTPRequest* clientRequest,
                              HTTPRequest* backendRequest) const;
    void cleanRequestCookies(HTTPRequest* clientRequest, HTTPRequest* backendRequest) const;
    unsigned long answerChallenge(bool resent, h_s_t* h, HTTPRequest* backendRequest,
                                  HTTPResponse* response, bool* resend);
    void cleanResponseCookies(HTTPRequest* clientRequest, JunctionServer* server,
                              HTTPResponse* response, bool reprocessing) const;
    void setStatefulCookie(RequestInfo* requestInfo, JunctionServer* server,
                           HTTPResponse* response) const;
    std::string cookieHost(JunctionServer* server) const;
    void chooseStatefulServer(HTTPRequest* backendRequest, JunctionServer** server,
                              RequestInfo* requestInfo) const;
    void removeSessionCookies(HTTPRequest* backendRequest) const;
    // With RUVOKEYFILE: the key set and the token cache of the junction.
    unsigned long buildRuvo();
    // The user's token, from the cache or made anew; 0 or QNFWA1099I.
    unsigned long getRuvoToken(const char* user, std::string* token) const;

    bool caseSensitive_ = true;
    bool win32_ = false;
    uint32_t encoding_ = JCT_ENC_LCP_BIN;
    std::string vynTarget_;
    // User name, line feed, password; or a key label.
    std::string mutualAuth_;
    std::string fssoConfFile_;
    std::unique_ptr<FssoConfig> fssoConfig_;
    std::string ruvoKeyFile_;
    std::string ruvoKeyFilePassword_;
    ruvo_key_set* ruvoKeys_ = nullptr;
    // Tokens by user; every use holds its mutex.
    ruvo_cache_t* ruvoCache_ = nullptr;
    pthread_mutex_t* ruvoMutex_ = nullptr;
    std::unique_ptr<RVOXSSOConfig> rvoxConfig_;
};

#endif
