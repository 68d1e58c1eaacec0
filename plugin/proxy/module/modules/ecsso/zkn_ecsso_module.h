// The e-community sign-on library: one server of the community, the master
// authentication server, signs users on and vouches for them to the other
// servers (the members) with short-lived vouch-for tokens; a server that
// has signed a user on names itself in an e-community cookie for its DNS
// domain, so that the other servers of that domain ask it instead of the
// master. The module object holds the instance's configuration and carries
// the protocol operations both kinds use; the authentication kind is the
// member's side, the pre-authorization kind serves the vouch-for URL and the
// logout URIs.
#ifndef ZKN_ECSSO_MODULE_H
#define ZKN_ECSSO_MODULE_H

#include <stdint.h>

#include <string>

#include "pages/zkn_proxy_i18n_response.h"
#include "pages/zkn_proxy_macro_response.h"
#include "webcore/cdsso.h"
#include "zkn/module/zkn_module.h"
#include "zkn/module/zkn_module_library.h"
#include "zkn/module/zkn_pre_authzn_module.h"
#include "zkn/module/zkn_session_data.h"
#include "zkn/module/zkn_session_data_creator.h"
#include "zkn/module/zkn_yt_auth_module.h"
#include "zkn/zkn_charset_decoder.h"
#include "zkn_ecsso_session_data.h"
#include "zkn_ecsso_text.h"

class ZKNProxyTransaction;
class ZKNSession;
class ZKNSessionRef;

/* The authentication type of a session signed on from a vouch-for token. */
constexpr uint32_t kZKNeCSSOAuthnType = 0x4543;

/* Statuses of the framework without message text. */
constexpr uint32_t kZKNAnyAuthnRequired = 0x35f0218a;
constexpr uint32_t kZKNLogoutRequired = 0x35f0218b;

/* The query argument (or form field) naming the server that vouched. */
constexpr char kVouchHost[] = "KV-VFHOST";

/* Vouch-for failures the master reports to a member. */
constexpr uint64_t kZKNVouchLoginFailed = 0x132120c8;
constexpr uint64_t kZKNVouchAccountLocked = 0x13212132;

/* The authentication service's answer for a mechanism it does not have. */
constexpr unsigned long kZKNMechanismNotConfigured = 0x13212076;

class ZKNeCSSOModule : public ZKNModule {
public:
    enum config_type_e { zkn_ecsso_create_config = 0, zkn_ecsso_consume_config = 1 };

    ~ZKNeCSSOModule() override;
    uint32_t initialize() override;
    /* Frees the mechanism handles. 0. */
    uint32_t shutdown() override;
    /* A virtual host with e-community sign-on is never re-read in place. */
    bool isReloadable() override { return false; }

    /* Configures "sso-create" or "sso-consume" for this instance and loads
     * the domain keys ("<instance>-domain-keys"): 0, the service's status
     * (0x13212076 when the mechanism is not there), or DVZIC0758E. */
    uint32_t configureCDAS(config_type_e type);

    /* ---- the protocol ---- */

    /* True when a domain key matches the host: domain = the matching suffix
     * of the host, key = its key-table name. */
    bool domainSearch(const std::string& host, std::string* domain, std::string* key) const;
    /* 0 with an accepted e-community cookie (free with cdsso_ecc_free),
     * DVZIC0002E when none, or another status. */
    uint32_t getECCookie(ZKNProxyTransaction* transaction, cdsso_ecc** cookie) const;
    /* Sets this server's e-community cookie on the response; 0 also when
     * cookies are disabled. */
    uint32_t generateECCookie(ZKNProxyTransaction* transaction) const;
    /* The 302 to the vouch-for server host[:port]path; the caller sets the
     * answer code. */
    uint32_t generateVFRequest(ZKNProxyTransaction* transaction, const std::string& host, const std::string& port,
                               const std::string& path) const;
    /* The vouch-for response to the return URL: the session's user (status
     * 0) or the failure status. */
    uint32_t generateVFResponse(ZKNProxyTransaction* transaction, ZKNSession* session,
                                const zkn_ecsso::URLParts& target, uint64_t status) const;

    /* ---- the configuration, read-only after initialize ---- */
    const std::string& communityName() const { return m_community; }
    const std::string& keyPrefix() const { return m_keyPrefix; }
    bool isMaster() const { return m_isMaster; }
    const std::string& localLogoutURI() const { return m_localLogoutURI; }
    const std::string& masterLogoutURI() const { return m_masterLogoutURI; }
    const std::string& vouchForURL() const { return m_vfURL; }
    const std::string& vouchForArgument() const { return m_vfArgument; }
    const std::string& masterHost() const { return m_masterHost; }
    const std::string& masterHTTPPort() const { return m_masterHTTPPort; }
    const std::string& masterHTTPSPort() const { return m_masterHTTPSPort; }
    const std::string& masterHTTPBase() const { return m_masterHTTPBase; }
    const std::string& masterHTTPSBase() const { return m_masterHTTPSBase; }
    int32_t cookieLifetime() const { return m_cookieLifetime; }
    int32_t tokenFlags() const { return m_tokenFlags; }
    bool allowLoginRetry() const { return m_allowLoginRetry; }
    bool formRedirects() const { return m_formRedirects; }
    int32_t formRedirectMinimum() const { return m_formMinimum; }
    bool localCodePage() const { return m_localCodePage; }
    bool storeMemberRequest() const { return m_storeRequest; }
    bool cookieEnabled() const { return m_cookieEnabled; }
    const std::string& noMasterLogoutURI() const { return m_noMasterLogoutURI; }
    const std::string& noMasterLogoutPage() const { return m_noMasterLogoutPage; }
    bool allowMultipleRequests() const { return m_allowMultiple; }
    int sessionDataKey() const { return m_isMaster ? m_masterData.key() : m_memberData.key(); }
    const ZKNeCSSOSessionData::Creator* memberCreator() const { return m_memberData.creator(); }
    const ZKNeCSSOMASSessionData::Creator* masterCreator() const { return m_masterData.creator(); }
    void* consumeHandle() const { return m_consume; }

    /* "[vhost:instance]" of the messages. */
    const char* vhost() const { return virtualHostName().getData() != nullptr ? virtualHostName().getData() : ""; }
    const char* instance() const { return name().getData() != nullptr ? name().getData() : ""; }

private:
    std::string m_community, m_keyPrefix, m_localLogoutURI, m_masterLogoutURI, m_vfURL, m_vfArgument;
    std::string m_masterHost, m_masterHTTPPort, m_masterHTTPSPort, m_masterHTTPBase, m_masterHTTPSBase;
    std::string m_noMasterLogoutURI, m_noMasterLogoutPage;
    bool m_isMaster = false, m_allowLoginRetry = true, m_formRedirects = false, m_pre410 = false, m_pre510 = false;
    bool m_localCodePage = false, m_storeRequest = false, m_cookieEnabled = true, m_allowMultiple = true;
    int32_t m_vfLifetime = 180, m_cookieLifetime = 300, m_tokenFlags = 3, m_formMinimum = -1;
    ZKNProxyi18nMacroFile m_formPage;
    void* m_create = nullptr;
    void* m_consume = nullptr;
    ZKNModuleSessionDataType<ZKNeCSSOSessionData::Creator> m_memberData;
    ZKNModuleSessionDataType<ZKNeCSSOMASSessionData::Creator> m_masterData;
};

/* The member's side: the vouch-for request when a login is needed, the
 * vouch-for token turned into the user's session when the browser returns. */
class ZKNeCSSOAuthModule : public ZKNYTAuthModule {
public:
    ZKNeCSSOAuthModule();
    ~ZKNeCSSOAuthModule() override;
    uint32_t initialize() override;
    /* A member configures "sso-consume" (DVZIC0757E when it is missing). */
    uint32_t finalize() override;
    uint32_t shutdown() override;
    /* The pre-authorization kind of the same instance is needed. */
    uint32_t getDependencies() const override { return 4; }
    uint32_t authenticate(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, int secondary) override;
    uint32_t generateAuthRequest(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                 int reauthenticate) override;

private:
    uint32_t slaveAuthenticate(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef);
    uint32_t slaveGenerateAuthRequest(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef);
    /* The member's data in the reference's session, made (with a session)
     * when asked; null without. */
    ZKNeCSSOSessionData* memberData(ZKNSessionRef* sessionRef, bool make, uint32_t* status);
    /* Removes the token's arguments from the request's query. */
    uint32_t cleanRequest(ZKNProxyTransaction* transaction, bool byForm);

    ZKNModuleInitFlag m_initialized;
    ZKNeCSSOModule* m_module = nullptr;
    ZKNCharsetDecoder m_decoder;
};

/* The vouch-for URL, the logout URI and the no-master logout URI; on the
 * master also the report of a failed login started by a vouch-for request. */
class ZKNeCSSOPreAuthznModule : public ZKNPreAuthznModule {
public:
    ~ZKNeCSSOPreAuthznModule() override;
    uint32_t initialize() override;
    /* Configures "sso-create" (DVZIC0756E when it is missing). */
    uint32_t finalize() override;
    uint32_t shutdown() override;
    uint32_t getDependencies() const override;
    uint32_t handlePreAuthzn(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                             ZKNProxyDecision* decision) override;
    uint32_t authenticationResult(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                  uint32_t status) override;

    uint32_t handleVouchFor(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef);
    uint32_t handleLogout(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef);
    uint32_t handleNoMASLogout(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef);

private:
    /* The vouch-for request of the transaction: secure, and the return URL's
     * parts; DVZIC0002E (after its message) when it is not one to answer. */
    uint32_t parseECSSOURL(ZKNProxyTransaction* transaction, int* secure, zkn_ecsso::URLParts* target);

    ZKNModuleInitFlag m_initialized;
    ZKNeCSSOModule* m_module = nullptr;
    ZKNProxyMacroResponse m_noMasterPage;
};

#endif
