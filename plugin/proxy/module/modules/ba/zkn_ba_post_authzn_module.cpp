// The basic-authentication library's post-authorization kind: which
// Authorization header the protected application receives.
#include <stdlib.h>
#include <string.h>

#include "kv/kv_msg.h"
#include "kv/kv_svc.h"
#include "model/zkn_proxy_request.h"
#include "model/zkn_proxy_transaction.h"
#include "pic_msgs.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_ref.h"
#include "zkn/rh/zkn_proxy_decision.h"
#include "zkn/zkn_code_pages.h"
#include "zkn/zkn_config_mgr.h"
#include "zkn/zkn_converters.h"
#include "zkn/zkn_http_auth_hdr.h"
#include "zkn/zkn_trace.h"
#include "zkn/zkn_vault.h"
#include "zkn_ba_module.h"

namespace {

// Rewrites the Authorization header of a request once the access decision is known: first it
// removes what the browser sent, as the strip setting says, then it may add a header of its own.
// The added value comes either from the configuration or from a per-user credential lookup whose
// result is kept in the session as ZKNVYNData. initialize must succeed first, since it fills the
// settings that both steps read. handleVyn and authenticationResult share the cached session
// object: the second invalidates it, and the first then refills it on the next permitted request.
enum { kSvcModule = 6 };

const char kAuthorization[] = "Authorization";
// m_strip and m_add hold the index of the configured word and are compared with the kStrip and
// kAdd constants, so the order of words in these two tables has to match those constants.
const char* kStripWords[] = {"ignore", "always", "unauth", nullptr};
const char* kAddWords[] = {"none", "vyn", "supply", nullptr};

const char* configPath(const ZKNConfigMgr* mgr) {
    return mgr != nullptr && mgr->m_file != nullptr && mgr->m_file->path != nullptr ? mgr->m_file->path : "";
}

/* "Basic " and Base64 of "user:password"; empty when it cannot be built. */
void basicHeader(const ZKNString& user, const ZKNString& password, ZKNString* out) {
    ZKNHTTPAuthHdr header;
    ZKNStringRef value;
    // Cleared before anything can fail, so callers detect failure by testing the result for
    // emptiness; no status is returned.
    out->clear();
    if (header.set(ZKNHTTPAuthHdr::zkn_auth_basic, ZKNStringRefT<char>(user.getData(), user.getLen()),
                   ZKNStringRefT<char>(password.getData(), password.getLen())) == 0 &&
        header.getAuthHdr(&value) == 0)
        out->set(value.getData(), value.getLen());
}

}  // namespace

#define BA_TRACE(level, ...)                                                                   \
    do {                                                                                       \
        if (trace() != nullptr) trace()->ftrace(level, __FILE__, __LINE__, __VA_ARGS__);       \
    } while (0)

ZKNBAPostAuthznModule::~ZKNBAPostAuthznModule() { shutdown(); }

// Yields text in the encoding the application is to receive: UTF-8 as it stands, or the local code
// page. Callers pass a length of -1 for null-terminated strings.
void ZKNBAPostAuthznModule::headerText(const char* utf8, int length, ZKNString* out) const {
    out->clear();
    if (m_useUTF8) {
        out->set(utf8, length);
        return;
    }
    ZKNUTF8ToCPConverter converter(zknsvc_get_local_code_page());
    // A text that cannot be converted is sent in UTF-8 rather than dropped.
    if (converter.doAppend(*out, utf8, length) != 0) out->set(utf8, length);
}

// Reads the settings and prepares whichever add mode is chosen. Each failure after begin() clears
// m_initialized again, so that shutdown does not treat a half-prepared module as a running one.
uint32_t ZKNBAPostAuthznModule::initialize() {
    uint32_t status = m_initialized.begin();
    if (status != 0) return status;
    m_module = static_cast<ZKNBAModule*>(getModule());
    m_instance = zkn_module_intern_name(ZKNStringRef(name().getData(), name().getLen()));
    status = m_instance != nullptr ? ZKNVYNData::acquireAllocator() : DVZIC0012E;
    ZKNModuleConfig config(*this);
    const int strip = config.add("strip-hdr", ZKNModuleConfig::kEnum, "ignore", false, false, kStripWords);
    const int add = config.add("add-hdr", ZKNModuleConfig::kEnum, "none", false, false, kAddWords);
    const int password = config.add("supply-password", ZKNModuleConfig::kString, nullptr);
    const int user = config.add("supply-username", ZKNModuleConfig::kString, nullptr);
    const int resource = config.add("vyn-resource-name", ZKNModuleConfig::kString, virtualHostName().getData());
    const int utf8 = config.add("use-utf8", ZKNModuleConfig::kBoolean, "true", false, true);
    if (status == 0) status = config.load();
    if (status != 0) {
        m_initialized.clear();
        return status;
    }
    // A negative index means no listed word was selected; the member then keeps the value it
    // already had.
    if (config.enumIndex(strip) >= 0) m_strip = config.enumIndex(strip);
    if (config.enumIndex(add) >= 0) m_add = config.enumIndex(add);
    m_useUTF8 = config.boolean(utf8);
    // The supply mode needs a password but not a user name. With both, the header is the same for
    // every request and is built once here; with the password alone, handleSupply builds it per
    // request from the session's user name.
    if (m_add == kAddSupply) {
        const char* p = config.string(password);
        const char* u = config.string(user);
        if (p != nullptr) headerText(p, -1, &m_supplyPassword);
        if (u != nullptr) headerText(u, -1, &m_supplyUser);
        if (m_supplyPassword.isEmpty()) {
            KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_error, DVZIC0222E, virtualHostName().getData(),
                       name().getData(), name().getData(), configPath(configMgr()), "supply-password");
            m_initialized.clear();
            return DVZIC0220E;
        }
        if (!m_supplyUser.isEmpty()) basicHeader(m_supplyUser, m_supplyPassword, &m_fixedHeader);
    }
    if (m_add == kAddVyn) {
        if (config.string(resource) != nullptr) m_resourceName.set(config.string(resource), -1);
        status = zkn_vyn_init();
        if (status != 0) {
            // zkn_vyn_term must pair only with a successful zkn_vyn_init; resetting the mode keeps
            // shutdown from calling it.
            m_add = kAddNone;
            m_initialized.clear();
            return status;
        }
    }
    return 0;
}

uint32_t ZKNBAPostAuthznModule::shutdown() {
    // The destructor calls shutdown too, so this test makes a second call harmless and keeps
    // zkn_vyn_term from running twice.
    if (!m_initialized.initialized()) return 0;
    m_initialized.clear();
    if (m_add == kAddVyn) zkn_vyn_term();
    // The configured password is overwritten in place, so it does not linger in memory after the
    // module stops.
    if (m_supplyPassword.getLen() > 0)
        memset(m_supplyPassword.getWritableData(), 0, static_cast<size_t>(m_supplyPassword.getLen()));
    return 0;
}

// Stripping happens whatever the decision was; adding needs a permitted one. For example, with
// strip "always" and add "supply", a refused request loses its Authorization header and the call
// returns DVZIC0002E, while with add "none" it returns 0.
uint32_t ZKNBAPostAuthznModule::handlePostAuthzn(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                                 ZKNProxyDecision* decision) {
    if (sessionRef == nullptr) return DVZIC0053E;
    ZKNProxyRequest* request = transaction->request();
    ZKNSession* session = sessionRef->getSession();
    if (m_strip == kStripAlways) {
        // Sessions of this library are found by their Authorization value, which is about to be
        // removed. Passing the session ID in its own header lets ZKNBASessionModule::getSession
        // find the same session for a sub-request. The marker is what storeSession left, so
        // sessions of other kinds are not announced this way.
        if (!request->isSubRequest() && session != nullptr && m_module != nullptr &&
            session->getSessionData(m_module->markerKey()) != nullptr) {
            ZKNStringRef id;
            if (session->getSessionID(&id) == 0) {
                ZKNString text;
                headerText(id.getData(), id.getLen(), &text);
                const unsigned long set = request->setHeader(ZKNStringRef(zkn_ba_session_id_header),
                                                             ZKNStringRef(text.getData(), text.getLen()));
                // Failing to set the ID header is only worth a warning; the Authorization header
                // is still removed and the request goes on.
                if (set != 0) {
                    char why[KV_MSG_ERROR_TEXT_SIZE] = {};
                    int ignored = 0;
                    kv_error_inq_text(set, reinterpret_cast<unsigned char*>(why), &ignored);
                    KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_warning, DVZIC0445W,
                               virtualHostName().getData(), name().getData(), why, static_cast<unsigned>(set));
                }
            }
        }
        request->removeHeader(ZKNStringRef(kAuthorization));
    } else if (m_strip == kStripUnauth) {
        // Stays null when the session holds no authentication data. No value can then match, so
        // the first one that parses is stripped.
        auto* data = session != nullptr && m_module != nullptr
                         ? static_cast<ZKNBAData*>(session->getSessionData(m_module->baDataKey()))
                         : nullptr;
        if (data == nullptr) BA_TRACE(2, "%s", "strip unauth: No authenticated BA data in session");
        ZKNStringRef value;
        unsigned long got = request->getUTF8Header(ZKNStringRef(kAuthorization), &value);
        while (got == 0) {
            BA_TRACE(3, "%s", "strip unauth: checking an Authorization header value");
            ZKNHTTPAuthHdr header;
            // Only values that header.set accepts are compared; the others are passed over and the
            // walk continues.
            if (header.set(value) == 0) {
                if (data == nullptr || !data->matchBAData(value)) {
                    BA_TRACE(2, "%s", "strip unauth: Authorization header value not authenticated - stripping");
                    request->removeHeader(ZKNStringRef(kAuthorization));
                    // The header being walked has just been removed, so the loop must not ask for
                    // its next value.
                    break;
                }
                BA_TRACE(3, "%s", "strip unauth: Authorization header value authenticated - OK");
            }
            got = request->getNextUTF8Header(&value);
        }
    }
    const bool permitted = decision != nullptr && decision->permitted();
    if (m_add == kAddVyn) return permitted ? handleVyn(transaction, sessionRef) : DVZIC0002E;
    if (m_add == kAddSupply) return permitted ? handleSupply(transaction, sessionRef) : DVZIC0002E;
    return 0;
}

// Sends the header prepared by initialize if there is one, without looking at the session.
// Otherwise the session must belong to an authenticated user, whose name is combined with the
// configured password.
uint32_t ZKNBAPostAuthznModule::handleSupply(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) {
    ZKNProxyRequest* request = transaction->request();
    if (!m_fixedHeader.isEmpty())
        return static_cast<uint32_t>(request->setHeader(ZKNStringRef(kAuthorization),
                                                        ZKNStringRef(m_fixedHeader.getData(), m_fixedHeader.getLen())));
    ZKNSession* session = sessionRef->getSession();
    if (session == nullptr || session->isUnauthCred() || session->userName() == nullptr) return DVZIC0002E;
    ZKNString user, header;
    headerText(session->userName()->getData(), session->userName()->getLen(), &user);
    basicHeader(user, m_supplyPassword, &header);
    if (header.isEmpty()) return DVZIC0012E;
    const unsigned long set =
        request->setHeader(ZKNStringRef(kAuthorization), ZKNStringRef(header.getData(), header.getLen()));
    // Base64 is readable by anyone, so this buffer counts as a copy of the password. It is cleared
    // only after setHeader has used it.
    memset(header.getWritableData(), 0, static_cast<size_t>(header.getLen()));
    return static_cast<uint32_t>(set);
}

// Adds the credential stored for this user and m_resourceName. The lookup result, including
// "nothing stored", is kept in the session, so the lookup is repeated only when there is no cached
// object or it has been invalidated.
uint32_t ZKNBAPostAuthznModule::handleVyn(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) {
    ZKNSession* session = sessionRef->getSession();
    if (session == nullptr || session->isUnauthCred() || session->userName() == nullptr || m_module == nullptr)
        return DVZIC0002E;
    const char* userName = session->userName()->getNullTermData();
    auto* data = static_cast<ZKNVYNData*>(session->getSessionData(m_module->vynDataKey()));
    // A cached result counts only for the authentication level it was fetched at. If it was stored
    // at level 1 and the session is now at level 2, it is invalidated here and looked up again
    // below.
    if (data != nullptr && data->valid() && data->level() != session->getAuthnLevel()) {
        BA_TRACE(2, "Invalidaing VYN data for %s because of authentication level change from %u to %u", userName,
                 data->level(), session->getAuthnLevel());
        data->invalidate();
    }
    if (data == nullptr || !data->valid()) {
        // Records who owns the object. A new one belongs to this function until the session
        // accepts it and must be deleted on failure; one that came from the session is refilled in
        // place and never deleted here.
        const bool made = data == nullptr;
        if (made) {
            data = ZKNVYNData::make(ZKNStringRef(m_instance));
            if (data == nullptr) return DVZIC0012E;
        }
        data->setLevel(session->getAuthnLevel());
        BA_TRACE(2, "Looking for VYN data for user %s and target %s", userName, m_resourceName.getNullTermData());
        char* vaultUser = nullptr;
        char* vaultPassword = nullptr;
        const uint32_t looked = zkn_vyn_resource_cred_show(userName, m_resourceName.getNullTermData(), &vaultUser,
                                                           &vaultPassword);
        uint32_t status = 0;
        // All three conditions are needed; a lookup that succeeds but lacks a user or password
        // counts as nothing found.
        if (looked == 0 && vaultUser != nullptr && vaultPassword != nullptr) {
            BA_TRACE(2, "Found VYN data for user %s and target %s: '%s'", userName, m_resourceName.getNullTermData(),
                     vaultUser);
            ZKNString user, password, header;
            headerText(vaultUser, -1, &user);
            headerText(vaultPassword, -1, &password);
            basicHeader(user, password, &header);
            memset(password.getWritableData(), 0, static_cast<size_t>(password.getLen()));
            if (header.isEmpty() || !data->setVynData(ZKNStringRef(header.getData(), header.getLen())))
                status = DVZIC0012E;
            if (!header.isEmpty()) memset(header.getWritableData(), 0, static_cast<size_t>(header.getLen()));
        } else {
            BA_TRACE(2, "No VYN data for user %s and target %s", userName, m_resourceName.getNullTermData());
            // Finding no credential is not an error: status stays 0 and the negative result is
            // cached, which spares later requests the lookup.
            data->setNoVynData();
        }
        // Both strings are released here on the found and not-found paths alike, the password
        // after being overwritten. Nothing below may use vaultUser or vaultPassword.
        if (vaultPassword != nullptr) {
            memset(vaultPassword, 0, strlen(vaultPassword));
            free(vaultPassword);
        }
        free(vaultUser);
        // The object becomes valid only once its content is complete. After a failure an existing
        // object stays invalid, so the next request tries the lookup again.
        if (status == 0) {
            data->validate();
            if (made) status = session->setSessionData(m_module->vynDataKey(), data, true);
        }
        if (status != 0) {
            if (made) data->deleteMe();
            return status;
        }
    }
    // With no stored credential the request goes on, with no header added here.
    if (!data->hasVynData()) return 0;
    return static_cast<uint32_t>(transaction->request()->setHeader(
        ZKNStringRef(kAuthorization), ZKNStringRef(data->vynData().getData(), data->vynData().getLen())));
}

// Hands back the given status on every path; its one effect is to invalidate the cached credential
// after a reauthentication that ended with 0 or DVZIC0093I. The next handleVyn call then looks it
// up afresh.
uint32_t ZKNBAPostAuthznModule::authenticationResult(ZKNProxyTransaction*, ZKNSessionRef* sessionRef,
                                                     uint32_t status) {
    ZKNSession* session = sessionRef != nullptr ? sessionRef->getSession() : nullptr;
    if (session == nullptr || m_module == nullptr || !session->reauthenticating()) return status;
    if (status != 0 && status != DVZIC0093I) return status;
    auto* data = static_cast<ZKNVYNData*>(session->getSessionData(m_module->vynDataKey()));
    if (data != nullptr) {
        BA_TRACE(2, "Invalidaing VYN data for %s because of reauthentication",
                 session->userName() != nullptr ? session->userName()->getNullTermData() : "");
        data->invalidate();
    }
    return status;
}
