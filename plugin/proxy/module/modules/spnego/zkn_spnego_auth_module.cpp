// The SPNEGO library's authentication kind.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <chrono>

#include "kv/kv_msg.h"
#include "kv/kv_svc.h"
#include "kv/ytauthn.h"
#include "model/zkn_proxy_request.h"
#include "model/zkn_proxy_response.h"
#include "model/zkn_proxy_transaction.h"
#include "pic_msgs.h"
#include "webcore/envtools.h"
#include "webcore/spnego.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_ref.h"
#include "zkn/zkn_assert.h"
#include "zkn/zkn_registry.h"
#include "zkn/zkn_trace.h"
#include "zkn_spnego_module.h"

namespace {

enum { kSvcModule = 6 };
constexpr const char kScheme[] = "Negotiate ";
constexpr int kSchemeLength = 10;
constexpr unsigned long kContinueNeeded = 0x132120dcul;
constexpr unsigned long kInvalidUser = 0x132120caul;
constexpr uint32_t kRefusedToCaller = 0x13212072u;
constexpr uint32_t kContinuePlugin = zkn_s_spnego_pass_to_server;
constexpr int kSessionEnds = 1;
// A failed attempt names nobody: the ticket was not accepted.
constexpr const char kNoPrincipal[] = "Principal name unavailable";
// How long a connection's state is kept, and how often the table is swept.
constexpr int kKeepSeconds = 300;

// The key table of this daemon: KRB5_KTNAME is one per process.
std::mutex g_keytabLock;
std::string g_keytab;

std::string statusText(unsigned long status) {
    char buffer[KV_MSG_ERROR_TEXT_SIZE] = {};
    int ignored = 0;
    kv_error_inq_text(status, reinterpret_cast<unsigned char*>(buffer), &ignored);
    return buffer;
}

}  // namespace

#define SPNEGO_TRACE(level, ...)                                                               \
    do {                                                                                       \
        if (trace() != nullptr) trace()->ftrace(level, __FILE__, __LINE__, __VA_ARGS__);       \
    } while (0)

ZKNSPNEGOAuthModule::ZKNSPNEGOAuthModule() : ZKNYTAuthModule("kerberosv5", true) {}

ZKNSPNEGOAuthModule::~ZKNSPNEGOAuthModule() { shutdown(); }

uint32_t ZKNSPNEGOAuthModule::initialize() { return 0; }

uint32_t ZKNSPNEGOAuthModule::finalize() {
    ZKN_ASSERT(configMgr() != nullptr);
    uint32_t status = ZKNYTAuthModule::finalize();
    if (status != 0) return status;
    ZKNModuleConfig config(*this);
    const int service = config.add("spnego-krb-service-name", ZKNModuleConfig::kString, nullptr);
    // A key table, not the Kerberos configuration file.
    const int keytab = config.add("spnego-krb-keytab-file", ZKNModuleConfig::kString, "/etc/krb5.keytab");
    const int qualified = config.add("use-domain-qualified-name", ZKNModuleConfig::kBoolean, nullptr);
    const int single = config.add("use-single-authentication-connection", ZKNModuleConfig::kBoolean, "true");
    status = config.load(false);
    if (status != 0) return status;
    if (!config.hasValue(service) || config.string(service) == nullptr || *config.string(service) == '\0')
        return DVZIC0001E;
    m_serviceName = config.string(service);
    m_keytab = config.string(keytab) != nullptr ? config.string(keytab) : "/etc/krb5.keytab";
    {
        // A second key table would silently replace the first for every
        // instance: refused.
        std::lock_guard<std::mutex> hold(g_keytabLock);
        if (!g_keytab.empty() && g_keytab != m_keytab) {
            KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_error, DVZIC0917E, virtualHostName().getData(),
                       name().getData(), m_keytab.c_str(), g_keytab.c_str());
            return DVZIC0220E;
        }
        if (g_keytab.empty()) {
            envtools_putenv("KRB5_KTNAME", m_keytab.c_str());
            g_keytab = m_keytab;
        }
    }

    m_singleConnection = config.boolean(single);
    if (m_singleConnection) {
        std::lock_guard<std::mutex> hold(m_tableLock);
        m_connections.clear();
        m_stopping = false;
        if (!m_cleaner.joinable()) {
            try {
                m_cleaner = std::thread(&ZKNSPNEGOAuthModule::cleanCache, this);
            } catch (const std::system_error& e) {
                KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_error, DVZIC0321E, e.what(), e.code().value());
            }
        }
    } else {
        createSessionDataKey(ZKNStringRef("spnego"), ZKNStringRef(name().getData(), name().getLen()), &m_sessionKey,
                             nullptr);
    }

    char* domainText = nullptr;
    const bool multiDomain = zkn_bexa_check_multidomain(&domainText) != 0;
    free(domainText);
    m_adMultiDomain = multiDomain || (config.hasValue(qualified) && config.boolean(qualified));
    SPNEGO_TRACE(5, "ZKNSPNEGOAuthModule::m_ADMultiDomain - %s", m_adMultiDomain ? "true" : "false");

    // The acceptor credential of the service, exported by the mechanism.
    ytauthn_kerberos_info_t record{};
    record.principal = m_serviceName.c_str();
    record.mode = YTAUTHN_KRB_SERVER_CRED;
    record.require_domain = m_adMultiDomain ? 1 : 0;
    ytauthn_authn_info_t info{};
    info.mech_info = &record;
    azn_creds_h_t credential = 0;
    unsigned long major = 0, minor = 0;
    ytauthn_authenticate2("kerberosv5", &info, &credential, &major, &minor);
    if (credential != 0) azn_creds_delete(&credential);
    if (record.server_cred != nullptr && record.server_cred_length > 0)
        m_serverCredential.assign(static_cast<const char*>(record.server_cred), record.server_cred_length);
    if (record.server_cred != nullptr) {
        if (record.release_cred != nullptr) record.release_cred(record.server_cred, record.server_cred_length);
        else free(record.server_cred);
    }
    if (major != 0 && major != kContinueNeeded) {
        // Said once at start, naming the key table: every request is
        // refused with DVZIC0016E until it is mended.
        KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_error, DVZIC0916E, virtualHostName().getData(),
                   name().getData(), m_serviceName.c_str(), m_keytab.c_str(), statusText(major).c_str(),
                   static_cast<unsigned>(major));
        KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_error, DVZIC0016E);
        m_serverCredential.clear();
    }
    return 0;
}

void ZKNSPNEGOAuthModule::stopCleaner() {
    {
        std::lock_guard<std::mutex> hold(m_tableLock);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_cleaner.joinable()) m_cleaner.join();
}

uint32_t ZKNSPNEGOAuthModule::shutdown() {
    stopCleaner();
    std::lock_guard<std::mutex> hold(m_tableLock);
    m_connections.clear();
    return 0;
}

void ZKNSPNEGOAuthModule::cleanCache() {
    std::unique_lock<std::mutex> hold(m_tableLock);
    while (!m_stopping) {
        m_wake.wait_for(hold, std::chrono::seconds(kKeepSeconds));
        if (m_stopping) break;
        const uint64_t now = static_cast<uint64_t>(::time(nullptr));
        for (auto it = m_connections.begin(); it != m_connections.end();) {
            if (it->second->expiry < now) {
                SPNEGO_TRACE(7, "Removing expired connection  %s\n", it->first.c_str());
                it = m_connections.erase(it);
            } else {
                ++it;
            }
        }
    }
}

uint32_t ZKNSPNEGOAuthModule::handleEvent(int event, ZKNSession* session, ZKNProxyTransaction*) {
    if (event == kSessionEnds && session != nullptr && m_sessionKey >= 0)
        session->setSessionData(m_sessionKey, nullptr, false);
    return 0;
}

uint32_t ZKNSPNEGOAuthModule::retrieveSessionData(ZKNProxyTransaction* transaction, ZKNSessionRef*,
                                                  std::unique_ptr<ZKNSPNEGOAttempt>* out) {
    if (m_singleConnection) {
        ZKNStringRef id;
        const unsigned long status = transaction->request()->getConnectionID(&id);
        if (status != 0) {
            SPNEGO_TRACE(1, "%s", "Failed to identify connection.");
            return static_cast<uint32_t>(status);
        }
        const std::string key(id.getData() != nullptr ? id.getData() : "", static_cast<size_t>(id.getLen()));
        std::lock_guard<std::mutex> hold(m_tableLock);
        const auto found = m_connections.find(key);
        if (found != m_connections.end()) {
            SPNEGO_TRACE(6, "Found cached connection %s\n", key.c_str());
            *out = std::move(found->second);
            m_connections.erase(found);
            return 0;
        }
    }
    // Nothing is ever kept between attempts (one leg): a fresh state.
    SPNEGO_TRACE(6, "%s", "New connection request\n");
    auto attempt = std::unique_ptr<ZKNSPNEGOAttempt>(new (std::nothrow) ZKNSPNEGOAttempt);
    if (attempt == nullptr) return DVZIC0012E;
    try {
        attempt->credential = m_serverCredential;
    } catch (const std::bad_alloc&) {
        return DVZIC0012E;
    }
    *out = std::move(attempt);
    return 0;
}

uint32_t ZKNSPNEGOAuthModule::setAuthHeader(ZKNProxyTransaction* transaction) {
    SPNEGO_TRACE(8, "%s", ".........Generating Phase 1 challenge req.......\n");
    ZKNProxyResponse* response = transaction->response();
    unsigned long status = response->addHeader(ZKNStringRef("WWW-Authenticate"), ZKNStringRefT<char>("Negotiate"));
    if (status == 0) status = response->setHeader(ZKNStringRef("Connection"), ZKNStringRefT<char>("Close"));
    if (status == 0) status = response->setCode(401);
    if (status != 0) return static_cast<uint32_t>(status);
    SPNEGO_TRACE(7, "%s", "ZKNSPNEGOAuthModule::setAuthHeader - phase 1 challenge req generated");
    transaction->setAnswerCode(zkn_send_default_rsp_to_client);
    return DVZIC0092I;
}

uint32_t ZKNSPNEGOAuthModule::generateAuthRequest(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                                  int flag) {
    SPNEGO_TRACE(8, "%s", ".........Generating auth req.......\n");
    return generateHTTPAuthRequest(transaction, sessionRef, flag);
}

uint32_t ZKNSPNEGOAuthModule::generateHTTPAuthRequest(ZKNProxyTransaction* transaction, ZKNSessionRef*, int flag) {
    SPNEGO_TRACE(8, "%s", ".........Generating HTTP auth req.......\n");
    if (flag != 0) return DVZIC0001E;
    return setAuthHeader(transaction);
}

uint32_t ZKNSPNEGOAuthModule::authenticate(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, int) {
    if (m_serverCredential.empty()) return DVZIC0016E;
    ZKNSession* session = sessionRef->getSession();
    if (session != nullptr) {
        if (session->reauthenticating()) return DVZIC0001E;
        if (session->getPasswordExpired()) return DVZIC0002E;
    }
    ZKNProxyRequest* request = transaction->request();
    ZKNStringRef header;
    if (request->getUTF8Header(ZKNStringRef("Authorization"), &header) != 0 || header.getData() == nullptr ||
        header.getLen() < kSchemeLength || strncasecmp(header.getData(), kScheme, kSchemeLength) != 0)
        return DVZIC0002E;
    if (header.getLen() == kSchemeLength) {
        KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_error, DVZIC0401E, virtualHostName().getData(),
                   name().getData());
        return DVZIC0388E;
    }
    std::unique_ptr<ZKNSPNEGOAttempt> attempt;
    uint32_t result = retrieveSessionData(transaction, sessionRef, &attempt);
    if (result != 0) {
        KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_error, DVZIC0279E, virtualHostName().getData(),
                   name().getData(), statusText(result).c_str(), result);
        return result;
    }

    ZKNAuthnType type = zkn_spnego_kerberos_type;
    const unsigned char* mechToken = nullptr;
    size_t mechLength = 0;
    spnego_token_t* decoded = nullptr;
    const int decodedStatus = spnegoGetMechToken(header.getData() + kSchemeLength,
                                                 static_cast<size_t>(header.getLen() - kSchemeLength), &mechToken,
                                                 &mechLength, &decoded);
    unsigned long major = 0, minor = 0;
    if (decodedStatus != SPNEGO_OK || decoded == nullptr || mechToken == nullptr || mechLength == 0) {
        KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_error, DVZIC0903E);
        result = DVZIC0903E;
    } else if (decoded->type == SPNEGO_NTLM) {
        SPNEGO_TRACE(5, "%s", "tokenType is NTLMSSP");
        // Said where an administrator looks (notices of a daemon in the
        // foreground go nowhere): a browser offering NTLM needs its settings
        // changed.
        KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_warning, DVZIC0912I);
        SPNEGO_TRACE(5, "%s", "UNIX cannot decode NTLM tokenType. Setting status to decode_error.");
        result = DVZIC0903E;
        type = zkn_spnego_ntlm_type;
    } else {
        SPNEGO_TRACE(5, "%s", "tokenType is NEGOTIATE/Krb");
        // The mechanism works on a copy of the acceptor credential of its
        // own and checks the ticket is for the configured service.
        ytauthn_kerberos_info_t record{};
        record.token = const_cast<unsigned char*>(mechToken);
        record.token_length = static_cast<uint32_t>(mechLength);
        record.principal = m_serviceName.c_str();
        record.mode = YTAUTHN_KRB_ACCEPT;
        record.require_domain = m_adMultiDomain ? 1 : 0;
        record.server_cred = malloc(attempt->credential.size());
        if (record.server_cred == nullptr) {
            spnegoFree(&decoded);
            return DVZIC0012E;
        }
        memcpy(record.server_cred, attempt->credential.data(), attempt->credential.size());
        record.server_cred_length = static_cast<uint32_t>(attempt->credential.size());
        result = doAuthenticate(transaction, sessionRef, zkn_spnego_kerberos_type, nullptr, &record, nullptr, &major,
                                &minor, false);
        if (trace() != nullptr && trace()->passes(5)) {
            SPNEGO_TRACE(5, "authentication status: %s (error: %#x)", statusText(result).c_str(), result);
            SPNEGO_TRACE(5, "ytauthn status: %s (error: %#lx)", statusText(major).c_str(), major);
        }
        if (record.release_cred != nullptr) record.release_cred(record.server_cred, record.server_cred_length);
        free(record.server_cred);
        // The reply token is never sent (one leg).
        if (record.value != nullptr) {
            if (record.release_value != nullptr) record.release_value(record.value, record.value_length);
            else free(record.value);
        }
    }

    ZKNStringRef address;
    auto clientAddress = [&]() -> const ZKNStringRef& {
        if (request->getClientIP(address) != 0) address = ZKNStringRef();
        return address;
    };
    // The ticket never reaches the application.
    request->removeHeader(ZKNStringRef("Authorization"));
    session = sessionRef->getSession();
    spnegoFree(&decoded);

    if (minor == kInvalidUser || major == kInvalidUser) {
        // A ticket of a user the registry does not know: refused, audited.
        audit(type, kRefusedToCaller, session, kNoPrincipal, 0, clientAddress());
        return kRefusedToCaller;
    }
    uint32_t returned;
    uint32_t audited = 0;
    bool auditIt = true;
    if (result == 0) {
        if (session != nullptr) session->setNoLogout(true);
        returned = 0;
        auditIt = false;
    } else if (result == DVZIC0387E || result == DVZIC0903E) {
        returned = setAuthHeader(transaction);
        audited = result;
    } else if (result == DVZIC0392E || result == DVZIC0446E) {
        returned = result;
        audited = result;
    } else if (result == kContinuePlugin) {
        SPNEGO_TRACE(5, "%s",
                     "Continue needed for Kerberos - client probably requested mutual authentication which is not "
                     "currently supported.");
        returned = DVZIC0002E;
        audited = DVZIC0001E;
    } else {
        returned = DVZIC0002E;
        audited = result;
    }
    if (auditIt) audit(type, audited, session, kNoPrincipal, 0, clientAddress());
    if (returned != 0 && returned != DVZIC0092I && trace() != nullptr && trace()->passes(5))
        SPNEGO_TRACE(5, "Authentication failed: %s (error: %#x)", statusText(returned).c_str(), returned);
    return returned;
}
