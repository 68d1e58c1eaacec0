// The junction kind that forwards requests to HTTP back-end servers (as
// opposed to the proxy's own files): the base of the TCP, TLS, proxied and
// mutual kinds. It holds the junction's options from its definition and
// prepares the copy of the client's request that is written to a back end:
// the identity headers the proxy vouches for, with any the client sent
// removed, and the stateful server's cookie.
#ifndef JUNCTIONS_REMOTE_THIRDPARTYJUNCTION_H
#define JUNCTIONS_REMOTE_THIRDPARTYJUNCTION_H

#include <cstdint>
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
    JCT_FLAG_RVOXJCTSSO = 0x40000000u,
    // Bits no back-end junction may carry (a local-junction option and an
    // unused bit).
    JCT_FLAGS_NOT_REMOTE = 0x84000000u,
};

// Identity-header encodings.
enum : uint32_t { JCT_ENC_UTF8_BIN = 0, JCT_ENC_UTF8_URI = 1, JCT_ENC_LCP_BIN = 2, JCT_ENC_LCP_URI = 3 };

class ThirdPartyJunction : public RemoteJunction {
  public:
    explicit ThirdPartyJunction(const char* point);
    ~ThirdPartyJunction() override;

    unsigned long buildFrom(const tarv_jct_s_t* record) override;
    bool isCaseSensitive() const override { return caseSensitive_; }
    unsigned long doFindResource(HTTPRequest* request, ResourceInfo** info) override;
    unsigned long doGetAuthznInfo(ResourceInfo* info, HTTPRequest* request,
                                  std::string* objectName, uint32_t* flags) override;
    unsigned long doFindDir(const char* path, std::string* out) override;
    unsigned long doConvert(tarv_jct_s_t* record) override;
    unsigned long prepareRequest(h_s_t* h, HTTPRequest* clientRequest, HTTPRequest* backendRequest,
                                 JunctionServer** server, RequestInfo** requestInfo,
                                 HTTPResponse* response) override;
    unsigned long processResponse(h_s_t* h, tarv_client_ident_s_t* identity,
                                  RequestInfo* requestInfo, JunctionServer* server,
                                  HTTPRequest* clientRequest, HTTPRequest* backendRequest,
                                  HTTPResponse* response, bool* reprocess) override;
    // Whether the response asks for the request to be sent again (single
    // sign-on exchanges); none of those run here yet.
    virtual bool isRequestReprocessing(HTTPResponse*) const { return false; }

    bool win32Checking() const { return win32_; }
    uint32_t basicAuthMode() const { return flags_ & JCT_BASICAUTH_MASK; }
    uint32_t requestEncoding() const { return encoding_; }
    const std::string& vynTarget() const { return vynTarget_; }
    const std::string& mutualAuth() const { return mutualAuth_; }

  private:
    unsigned long addIdentityHeaders(h_s_t* h, HTTPRequest* backendRequest);
    void chooseStatefulServer(HTTPRequest* backendRequest, JunctionServer** server,
                              RequestInfo* requestInfo) const;
    void removeSessionCookies(HTTPRequest* backendRequest) const;

    bool caseSensitive_ = true;
    bool win32_ = false;
    uint32_t encoding_ = JCT_ENC_LCP_BIN;
    std::string vynTarget_;
    // User name, line feed, password; or a key label.
    std::string mutualAuth_;
    std::string fssoConfFile_;
    std::string ruvoKeyFile_;
    std::string ruvoKeyFilePassword_;
};

#endif
