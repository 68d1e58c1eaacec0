// The SPNEGO module library: browsers log in with a Kerberos ticket in
// HTTP "Negotiate" authentication. A request without one gets the
// "Negotiate" challenge; a Negotiate header is decoded, NTLM refused, and
// the Kerberos token accepted by the "kerberosv5" mechanism against the
// key table this daemon names in KRB5_KTNAME. One leg: no reply token is
// ever sent.
#ifndef ZKN_SPNEGO_MODULE_H
#define ZKN_SPNEGO_MODULE_H

#include <stdint.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "zkn/module/zkn_module.h"
#include "zkn/module/zkn_module_library.h"
#include "zkn/module/zkn_yt_auth_module.h"

/* The authentication types of the module: a Kerberos login, and the
 * refused NTLM attempt (audited only). */
constexpr ZKNAuthnType zkn_spnego_kerberos_type = 0x53504B;  // 'S','P','K': "kerberos"
constexpr ZKNAuthnType zkn_spnego_ntlm_type = 0x53504E;      // 'S','P','N': "ntlm"

class ZKNSPNEGOModule : public ZKNModule {
public:
    bool isReloadable() override { return true; }
};

/* What one attempt works on: its own copy of the service's exported
 * acceptor credential. */
struct ZKNSPNEGOAttempt {
    std::string credential;
    uint64_t expiry = 0;
};

class ZKNSPNEGOAuthModule : public ZKNYTAuthModule {
public:
    ZKNSPNEGOAuthModule();
    ~ZKNSPNEGOAuthModule() override;

    uint32_t initialize() override;
    /* The stanza's keys, KRB5_KTNAME, the connection table or the session
     * key, and the acceptor credential of "spnego-krb-service-name". */
    uint32_t finalize() override;
    uint32_t shutdown() override;
    uint32_t handleEvent(int event, ZKNSession* session, ZKNProxyTransaction* transaction) override;
    uint32_t authenticate(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, int secondary) override;
    uint32_t generateAuthRequest(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, int flag) override;
    /* The "Negotiate" challenge; 0x35f02001 for a reauthentication. */
    uint32_t generateHTTPAuthRequest(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, int flag) override;

    /* 401 with "WWW-Authenticate: Negotiate" and "Connection: Close", the
     * web server's own body; 0x35f0205c. */
    uint32_t setAuthHeader(ZKNProxyTransaction* transaction);
    /* The state of this attempt (from the connection table or the session,
     * else new). */
    uint32_t retrieveSessionData(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                 std::unique_ptr<ZKNSPNEGOAttempt>* out);

private:
    void cleanCache();
    void stopCleaner();

    bool m_adMultiDomain = false;
    bool m_singleConnection = true;
    std::string m_serviceName;
    std::string m_keytab;
    std::string m_serverCredential;
    int m_sessionKey = -1;

    std::mutex m_tableLock;
    std::map<std::string, std::unique_ptr<ZKNSPNEGOAttempt>> m_connections;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_cleaner;
};

#endif
