// Stands in for the module manager of the module framework until module libraries can be loaded.
#include "zkn_module_mgr.h"

#include <string>

#include "azn.h"
#include "kv/kv_svc.h"
#include "pic_msgs.h"
#include "zkn/zkn_config_mgr.h"
#include "zkn/zkn_credentials.h"
#include "zkn/zkn_http.h"
#include "zkn/zkn_lw_lock_mgr.h"
#include "zkn/zkn_time.h"
#include "model/zkn_proxy_request.h"
#include "model/zkn_proxy_transaction.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_ref.h"
#include "vhost/zkn_virtual_host_config.h"

namespace {

enum { kSvcModule = 6 };
constexpr uint32_t kNotSupported = 0x35f02001u;
constexpr uint32_t kNoData = 0x35f02002u;
constexpr uint32_t kAccessDenied = 0x35f02034u;
constexpr uint32_t kNoSession = 0x35f02180u;

const char* const kKindKeys[] = {"session", "authentication", "pre-authzn", "post-authzn", "response", "transaction"};

bool hasEntry(ZKNConfigMgr* configMgr, const char* stanza, const char* key, std::string* value = nullptr) {
    char** values = nullptr;
    if (!ZKNConfigMgr::loadEntryObserveCommas(configMgr->asContext(), stanza, nullptr, key, &values, 1)) return false;
    if (value != nullptr && values != nullptr && values[0] != nullptr) *value = values[0];
    ZKNConfigMgr::releaseEntryData(values);
    return true;
}

bool listsModules(ZKNConfigMgr* configMgr, const char* stanza) {
    for (const char* key : kKindKeys)
        if (hasEntry(configMgr, stanza, key)) return true;
    return false;
}

std::string text(const ZKNStringRefT<char>& ref) { return std::string(ref.getData(), static_cast<size_t>(ref.getLen())); }

/* The lock pairs and the clock of the transient sessions, made once and
 * kept for the process. */
ZKNLWLockMgr* sessionLocks() {
    static ZKNLWLockMgr* locks = [] {
        auto* mgr = new ZKNLWLockMgr;
        mgr->initialize(64);
        return mgr;
    }();
    return locks;
}

ZKNTime* sessionClock() {
    static ZKNTime* clock = new ZKNTime(1);
    return clock;
}

}  // namespace

uint32_t ZKNModuleMgr::initialize(const ZKNVirtualHostConfig& config, ZKNConfigMgr* configMgr,
                                  ZKNPermInfoHandlerTable*) {
    m_config = &config;
    const std::string host(config.name().getData(), static_cast<size_t>(config.name().getLen()));
    std::string moduleStanza = "common-modules";
    hasEntry(configMgr, host.c_str(), "modules", &moduleStanza);
    if (listsModules(configMgr, host.c_str()) || listsModules(configMgr, moduleStanza.c_str())) {
        KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_error, DVZIC4076E, host.c_str());
        return kNotSupported;
    }
    return m_statusMap.initialize(config.passThruAuthnError());
}

uint32_t ZKNModuleMgr::getSession(ZKNProxyTransaction&, ZKNSessionRef*) { return kNoSession; }

uint32_t ZKNModuleMgr::getSecondarySession(ZKNProxyTransaction&, ZKNSessionRef*, ZKNSessionRef*) { return kNoSession; }

uint32_t ZKNModuleMgr::authenticate(ZKNProxyTransaction& transaction, ZKNSessionRef* ref, ZKNSessionRef*) {
    ZKNProxyRequest* request = transaction.request();
    ZKNStringRef address;
    const std::string ip = request->getClientIP(address) == 0 ? text(address) : std::string();
    const std::string qop = text(request->qopString());
    const std::string browser = text(request->userAgent());
    long credential = 0;
    const uint32_t status =
        zkn_authn_create_unauth_cred(&credential, qop.c_str(), browser.c_str(), ip.c_str(), m_config->ipv6Support(),
                                     m_config->compatIPv4Support(), &m_statusMap);
    if (status != 0) return status;
    ZKNSession* session = new (nullptr) ZKNSession(sessionLocks(), sessionClock(), -1, nullptr, nullptr);
    if (session == nullptr) {
        azn_creds_h_t doomed = static_cast<azn_creds_h_t>(credential);
        azn_creds_delete(&doomed);
        return 0x35f0200cu;
    }
    // The session owns its credential, is never stored and goes with the
    // request's reference.
    session->setCredential(credential, true, true);
    session->setDoomed();
    session->lock(true);
    ref->setSession(session);
    return 0;
}

uint32_t ZKNModuleMgr::upgradeSession(ZKNProxyTransaction&, ZKNSessionRef*, unsigned, bool, bool, bool) {
    return kNoData;
}

uint32_t ZKNModuleMgr::reauthenticate(ZKNProxyTransaction& transaction, ZKNSessionRef*, bool multiFactor) {
    ZKNHTTPMethod method;
    if (transaction.request()->getMethod(&method) == 0 && method == ZKN_HTTP_HEAD) return kAccessDenied;
    return multiFactor ? kNoData : kNotSupported;
}
