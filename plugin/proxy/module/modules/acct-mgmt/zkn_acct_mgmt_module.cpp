// The account-management library: its configuration, the dispatch of its
// requests, the help and logout pages and expired passwords.
#include "zkn_acct_mgmt_module.h"

#include <dirent.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "azn.h"
#include "kv/kv_svc.h"
#include "model/zkn_proxy_request.h"
#include "model/zkn_proxy_response.h"
#include "model/zkn_proxy_transaction.h"
#include "pic_msgs.h"
#include "vhost/zkn_virtual_host_config.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_ref.h"
#include "zkn/rh/zkn_proxy_decision.h"
#include "zkn/zkn_credentials.h"
#include "zkn/zkn_path.h"
#include "zkn/zkn_trace.h"

ZKN_MODULE_VERSION_DATA()
ZKN_MODULE_FACTORY(zkn_module_create, ZKNModule, ZKNAcctMgmtModule)
ZKN_MODULE_FACTORY(zkn_pre_authzn_module_create, ZKNPreAuthznModule, ZKNAcctMgmtPreAuthznModule)

pthread_key_t ZKNAcctMgmtPreAuthznModule::m_threadKey;
pthread_once_t ZKNAcctMgmtPreAuthznModule::m_runOnce = PTHREAD_ONCE_INIT;
bool ZKNAcctMgmtPreAuthznModule::m_keyMade = false;

namespace {

enum { kSvcModule = 6 };

constexpr uint32_t kLogoutRequired = 0x35f0218bu;

const char* const logoutArgKey = "filename";
const char* const oldsr = "old";
const char* const newsr = "new";
const char* const new2sr = "new2";

template <class A, class B>
bool same(const A& a, const B& b) {
    return a.getLen() == b.getLen() &&
           (a.getLen() == 0 || memcmp(a.getData(), b.getData(), static_cast<size_t>(a.getLen())) == 0);
}

std::string text(const ZKNStringRefT<char>& s) {
    return s.getData() != nullptr ? std::string(s.getData(), static_cast<size_t>(s.getLen())) : std::string();
}

/* The credential's principal name, "" without one. */
std::string principalOf(long credential) {
    std::string name;
    azn_string_t value = nullptr;
    if (credential != 0 &&
        azn_creds_get_attr_value_string(static_cast<azn_creds_h_t>(credential), 0, azn_cred_principal_name,
                                        &value) == 0 &&
        value != nullptr)
        name = value;
    if (value != nullptr) azn_release_string(&value);
    return name;
}

}  // namespace

ZKNAcctMgmtPreAuthznModule::ZKNAcctMgmtPreAuthznModule() = default;

ZKNAcctMgmtPreAuthznModule::~ZKNAcctMgmtPreAuthznModule() { shutdown(); }

void ZKNAcctMgmtPreAuthznModule::cleanUp(void* credential) {
    auto handle = static_cast<azn_creds_h_t>(reinterpret_cast<uintptr_t>(credential));
    if (handle != 0) azn_creds_delete(&handle);
}

void ZKNAcctMgmtPreAuthznModule::createThreadKey() { m_keyMade = pthread_key_create(&m_threadKey, cleanUp) == 0; }

uint32_t ZKNAcctMgmtPreAuthznModule::loadLogoutPages() {
    // Only page files that exist at start, and no name with a path in it:
    // the client picks among them and cannot make the set grow.
    m_logoutPages.clear();
    const char* root = zkn_get_path(ZKN_NLS_HTML_DIR);
    const std::string directory = std::string(root != nullptr ? root : "") + "C/utf-8/";
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr) return 0;
    while (struct dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        struct stat info;
        if (name.empty() || name[0] == '.' || stat((directory + name).c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        auto page = std::make_unique<ZKNProxyMacroResponse>();
        if (page->initialize(*configMgr(), virtualHostName().getData(), name.c_str(), true, false) == 0)
            m_logoutPages.emplace(name, std::move(page));
    }
    closedir(dir);
    return 0;
}

uint32_t ZKNAcctMgmtPreAuthznModule::initialize() {
    const ZKNVirtualHostConfig* host = getModule() != nullptr ? getModule()->virtualHostConfig() : nullptr;
    if (host == nullptr || configMgr() == nullptr) return DVZIC0016E;
    uint32_t status = m_statusMap.initialize(host->passThruAuthnError());
    if (status != 0) return status;

    ZKNModuleConfig config(*this);
    const int form = config.add("password-change-form", ZKNModuleConfig::kString, nullptr);
    const int formURI = config.add("password-change-form-uri", ZKNModuleConfig::kString, nullptr);
    const int changeURI = config.add("password-change-uri", ZKNModuleConfig::kString, nullptr);
    const int success = config.add("password-change-success", ZKNModuleConfig::kString, nullptr);
    const int failure = config.add("password-change-failure", ZKNModuleConfig::kString, nullptr);
    const int logout = config.add("logout-success", ZKNModuleConfig::kString, nullptr);
    const int helpURI = config.add("help-uri", ZKNModuleConfig::kString, nullptr);
    const int help = config.add("help-page", ZKNModuleConfig::kString, nullptr);
    status = config.load();
    if (status != 0) return status;
    auto value = [&](int index) { return config.string(index) != nullptr ? config.string(index) : ""; };

    m_passwordChangeURI.set(value(changeURI), -1);
    status = registerURI(m_passwordChangeURI, 1, 0);
    if (status != 0) return status;
    m_logoutURI.set(host->logoutURI().getData(), host->logoutURI().getLen());
    m_helpURI.set(value(helpURI), -1);
    for (auto [page, index] : {std::pair{&m_successPage, success}, {&m_failurePage, failure}, {&m_helpPage, help},
                               {&m_logoutPage, logout}}) {
        page->shutdown();
        status = static_cast<uint32_t>(
            page->initialize(*configMgr(), virtualHostName().getData(), value(index), true, true));
        if (status != 0) return status;
    }
    status = registerURI(m_logoutURI, 2, 0);
    if (status != 0) return status;
    m_formPostURI.set(value(formURI), -1);
    status = registerURI(m_formPostURI, 1, 0);
    if (status != 0) return status;
    status = loadLogoutPages();
    if (status != 0) return status;

    // Required: the passwords; optional: the user name of someone without
    // a real login, and the page to go on to.
    const ZKNString fields[] = {ZKNString(oldsr, -1), ZKNString(newsr, -1), ZKNString(new2sr, -1),
                                ZKNString("zkn_username", -1),
                                ZKNString(ZKNFormAssistant::zknURLField.getData(), ZKNFormAssistant::zknURLField.getLen())};
    status = m_assistant.initialize(this, ZKNLCPStringRef(value(form)),
                                    ZKNStringRef(m_formPostURI.getData(), m_formPostURI.getLen()), fields, 3, 2);
    if (status == 0) {
        pthread_once(&m_runOnce, createThreadKey);
        if (!m_keyMade) return DVZIC0012E;
    }
    return status;
}

uint32_t ZKNAcctMgmtPreAuthznModule::shutdown() {
    m_assistant.shutdown();
    return 0;
}

uint32_t ZKNAcctMgmtPreAuthznModule::doMacroSub(ZKNProxyTransaction* transaction, const ZKNProxyMacroResponse& page,
                                                const char* userName, uint32_t status) const {
    const ZKNStringRef user(userName != nullptr ? userName : "", -1);
    ZKNMacro::Elements elements(transaction->cachingAllocator(), status == 0 ? -1 : static_cast<int>(status), 0,
                                userName != nullptr ? &user : nullptr, nullptr, nullptr);
    const uint32_t sent = static_cast<uint32_t>(page.constructResponse(transaction, &elements, false));
    if (sent == 0) ZKNFormAssistant::forbidFraming(transaction);
    return sent;
}

uint32_t ZKNAcctMgmtPreAuthznModule::doHelp(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                            ZKNProxyDecision*) {
    ZKNSession* session = sessionRef != nullptr ? sessionRef->getSession() : nullptr;
    if (session == nullptr || session->isUnauthCred()) return DVZIC0002E;
    const std::string user = principalOf(session->getCredential());
    doMacroSub(transaction, m_helpPage, session->getCredential() != 0 ? user.c_str() : nullptr, 0);
    return 0;
}

uint32_t ZKNAcctMgmtPreAuthznModule::doLogout(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                              ZKNProxyDecision* decision) {
    ZKNSession* session = sessionRef != nullptr ? sessionRef->getSession() : nullptr;
    if (session != nullptr && session->noLogout()) {
        // A browser that sends its credentials with every request logs in
        // again at once: it is told so, and logged out all the same.
        if (decision != nullptr) decision->bypassDecision(true);
        doHelp(transaction, sessionRef, decision);
        return kLogoutRequired;
    }
    const ZKNProxyMacroResponse* page = &m_logoutPage;
    ZKNStringRef chosen;
    if (session != nullptr && !session->isUnauthCred() &&
        transaction->request()->getQueryArg(ZKNStringRef(logoutArgKey), &chosen) == 0 && chosen.getLen() > 0) {
        const auto found = m_logoutPages.find(text(chosen));
        if (found != m_logoutPages.end()) page = found->second.get();
    }
    const std::string user = session != nullptr ? principalOf(session->getCredential()) : std::string();
    doMacroSub(transaction, *page, session != nullptr && session->getCredential() != 0 ? user.c_str() : nullptr, 0);
    return kLogoutRequired;
}

long ZKNAcctMgmtPreAuthznModule::unauthCredential(ZKNProxyTransaction* transaction, uint32_t* status) const {
    ZKNProxyRequest* request = transaction->request();
    const ZKNVirtualHostConfig* host = getModule()->virtualHostConfig();
    const bool ipv6 = host->ipv6Support();
    const bool compat = host->compatIPv4Support();
    ZKNStringRef address;
    const unsigned long addressStatus = request->getClientIP(address);
    const std::string ip = addressStatus == 0 ? text(address) : std::string();
    *status = 0;
    long credential = m_keyMade ? static_cast<long>(reinterpret_cast<uintptr_t>(pthread_getspecific(m_threadKey))) : 0;
    if (credential == 0) {
        *status = zkn_authn_create_unauth_cred(&credential, text(request->qopString()).c_str(),
                                               text(request->userAgent()).c_str(), ip.c_str(), ipv6, compat,
                                               const_cast<ZKNAuthnStatusMap*>(&m_statusMap));
        if (*status != 0) return 0;
        if (pthread_setspecific(m_threadKey, reinterpret_cast<void*>(static_cast<uintptr_t>(credential))) != 0) {
            cleanUp(reinterpret_cast<void*>(static_cast<uintptr_t>(credential)));
            *status = DVZIC0012E;
            return 0;
        }
    }
    if (host->enablePop()) {
        if (addressStatus != 0) {
            char why[256] = {};
            snprintf(why, sizeof why, "%#lx", addressStatus);
            KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_error, DVZIC0776E, virtualHostName().getData(),
                       name().getData(), why, static_cast<unsigned>(addressStatus));
        }
        zkn_azn_clean_cred_ipaddr_attrs(ZKNStringRef(ip.c_str(), static_cast<int>(ip.size())), credential, ipv6,
                                        compat);
        int secure = 0;
        if (request->getSecurity(&secure) != 0) secure = 0;
        azn_creds_set_attr_value_string(static_cast<azn_creds_h_t>(credential), 0, azn_cred_qop_info,
                                        secure != 0 ? "privacy" : "none");
    }
    return credential;
}

uint32_t ZKNAcctMgmtPreAuthznModule::handlePreAuthzn(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                                     ZKNProxyDecision* decision) {
    ZKNStringRef uri;
    const unsigned long got = transaction->request()->getURI(&uri);
    if (got != 0) return static_cast<uint32_t>(got);
    if (m_assistant.verifyRequest(transaction) == 0) return passwdChangeResponse(transaction, sessionRef, decision);
    if (!m_passwordChangeURI.isEmpty() && same(uri, m_passwordChangeURI))
        return passwdChangeRequest(transaction, sessionRef, decision);
    if (same(uri, m_logoutURI)) return doLogout(transaction, sessionRef, decision);
    if (!m_helpURI.isEmpty() && same(uri, m_helpURI)) return doHelp(transaction, sessionRef, decision);
    ZKNSession* session = sessionRef != nullptr ? sessionRef->getSession() : nullptr;
    if (session != nullptr && session->getPasswordExpired() && decision != nullptr) {
        // Until the password is changed, every other page is decided as for
        // an unauthenticated user.
        uint32_t status = 0;
        const long credential = unauthCredential(transaction, &status);
        if (status != 0) return status;
        decision->setCredential(static_cast<unsigned long>(credential));
    }
    return DVZIC0002E;
}

uint32_t ZKNAcctMgmtPreAuthznModule::authenticationResult(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                                          uint32_t status) {
    if (status != DVZIC0391E) return status;
    ZKNSession* session = sessionRef != nullptr ? sessionRef->getSession() : nullptr;
    if (session != nullptr && !session->getPasswordExpired()) session->setPasswordExpired(true);
    ZKNStringRef uri;
    transaction->request()->getURI(&uri);
    const std::string path = text(uri);
    if (m_assistant.verifyRequest(transaction) == 0 ||
        (!m_logoutURI.isEmpty() && path.find(text(ZKNStringRef(m_logoutURI.getData(), m_logoutURI.getLen()))) !=
                                       std::string::npos))
        return DVZIC0391E;
    const uint32_t sent = m_assistant.generateFormRequest(transaction, sessionRef, nullptr, true);
    if (sent == DVZIC0002E && transaction->answerCode() == zkn_require_more_body_data) return 0;
    return sent;
}
