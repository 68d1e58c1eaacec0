// The e-community library's authentication kind: on a member, a login need
// becomes a vouch-for request to the vouch-for server (the one an
// e-community cookie names, else the master), and the vouch-for token the
// browser brings back becomes the user's session through "sso-consume".
#include <string>

#include "kv/ytauthn.h"
#include "model/zkn_proxy_request.h"
#include "model/zkn_proxy_response.h"
#include "model/zkn_proxy_transaction.h"
#include "zkn/model/zkn_proxy_rsp_code.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_ref.h"
#include "zkn/zkn_buffer.h"
#include "zkn/zkn_http_parser.h"
#include "zkn/zkn_trace.h"
#include "zkn_ecsso_module.h"
#include "zkn_ecsso_support.h"

using zkn_ecsso::sref;
using zkn_ecsso::text;

// A null trace object skips the call and leaves its arguments unevaluated, so they must have no
// side effects that matter. The do/while wrapper makes the macro one statement, usable in an
// unbraced if.
#define EC_TRACE(level, ...) \
    do { \
        if (trace() != nullptr) trace()->ftrace(level, __FILE__, __LINE__, __VA_ARGS__); \
    } while (0)

namespace {

constexpr char kCookieName[] = "KV-ECC";
// This marker is looked for in the query, not in the body: it tells slaveAuthenticate() that the
// token arrives in a posted form. cleanRequest() strips it only in that case.
constexpr char kPostMarker[] = "KV-ECSSO-POST";

// Plus signs become blanks before the percent decoding, so an encoded plus survives: "a+b%2Bc"
// gives "a b+c". If decodeURI refuses the text, the caller gets it back with only the plus signs
// replaced, not an error.
std::string percentDecoded(const std::string& encoded) {
    std::string plus = encoded;
    for (char& c : plus)
        if (c == '+') c = ' ';
    ZKNStringT<char> out;
    if (ZKNHTTPParser::decodeURI(ZKNStringRefT<char>(plus.c_str(), static_cast<int>(plus.size())), &out) != 0)
        return plus;
    return text(out);
}

}  // namespace

ZKNeCSSOAuthModule::ZKNeCSSOAuthModule() : ZKNYTAuthModule("sso-consume", true) {}

ZKNeCSSOAuthModule::~ZKNeCSSOAuthModule() { shutdown(); }

// Every failure after begin() has to clear m_initialized again, or the object would stay marked as
// initialized without a usable module or decoder.
uint32_t ZKNeCSSOAuthModule::initialize() {
    uint32_t status = m_initialized.begin();
    if (status != 0) return status;
    // The cast is unchecked. It relies on this library's factories pairing this class with a
    // ZKNeCSSOModule as the module object.
    m_module = static_cast<ZKNeCSSOModule*>(getModule());
    if (m_module == nullptr) {
        m_initialized.clear();
        return DVZIC0016E;
    }
    status = static_cast<uint32_t>(m_decoder.initialize(*configMgr(), virtualHostName()));
    if (status != 0) m_initialized.clear();
    return status;
}

// Needs initialize() first, which sets m_module. On a member, configureCDAS() must succeed before
// consumeHandle() is read, because that call fills the handle in. A missing mechanism is turned
// into DVZIC0757E; other failures pass through unchanged.
uint32_t ZKNeCSSOAuthModule::finalize() {
    if (m_module == nullptr) return DVZIC0016E;
    // The master signs its users on with its other kinds.
    if (m_module->isMaster()) return 0;
    const uint32_t status = m_module->configureCDAS(ZKNeCSSOModule::zkn_ecsso_consume_config);
    if (status == kZKNMechanismNotConfigured) return DVZIC0757E;
    if (status != 0) return status;
    // The handle still belongs to the module object, which frees it in its own shutdown(); this
    // class only passes it on.
    setExtraData(m_module->consumeHandle());
    return ZKNYTAuthModule::finalize();
}

uint32_t ZKNeCSSOAuthModule::shutdown() {
    m_initialized.clear();
    return 0;
}

// A session that is reauthenticating is turned away with DVZIC0001E, before the role is looked at.
// DVZIC0002E on a master, or without a module, means this kind has nothing to contribute, and
// slaveAuthenticate() uses the same code to leave the login to the next kind.
uint32_t ZKNeCSSOAuthModule::authenticate(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, int) {
    ZKNSession* session = sessionRef->getSession();
    if (session != nullptr && session->reauthenticating()) return DVZIC0001E;
    if (m_module == nullptr || m_module->isMaster()) return DVZIC0002E;
    return slaveAuthenticate(transaction, sessionRef);
}

uint32_t ZKNeCSSOAuthModule::generateAuthRequest(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, int) {
    if (m_module == nullptr || m_module->isMaster()) return DVZIC0002E;
    return slaveGenerateAuthRequest(transaction, sessionRef);
}

// Finds this instance's data in the session, or creates it when make is true. With make false, a
// null result comes with status 0 and just means there is no data yet; with make true, null always
// comes with a non-zero status.
ZKNeCSSOSessionData* ZKNeCSSOAuthModule::memberData(ZKNSessionRef* sessionRef, bool make, uint32_t* status) {
    *status = 0;
    ZKNSession* session = sessionRef->getSession();
    const int key = m_module->sessionDataKey();
    if (session != nullptr) {
        if (auto* data = dynamic_cast<ZKNeCSSOSessionData*>(session->getSessionData(key))) return data;
    }
    if (!make) return nullptr;
    bool created = false;
    // A new session is only handed to sessionRef once its data is attached, so a failure on the
    // way leaves the caller's reference as it was.
    if (session == nullptr) {
        session = createSession();
        if (session == nullptr) {
            *status = DVZIC0012E;
            return nullptr;
        }
        session->lock(true);
        created = true;
    }
    auto* data = m_module->memberCreator() != nullptr
                     ? static_cast<ZKNeCSSOSessionData*>(m_module->memberCreator()->createData())
                     : nullptr;
    *status = data == nullptr ? DVZIC0012E : session->setSessionData(key, data, true);
    // The data object is still owned here when it could not be stored, so it is deleted. A session
    // made above is destroyed through a temporary reference, while one that existed before is
    // kept.
    if (*status != 0) {
        if (data != nullptr) data->deleteMe();
        if (created) {
            ZKNSessionRef unused;
            unused.setSession(session);
            unused.destroySession();
        }
        return nullptr;
    }
    if (created) sessionRef->setSession(session);
    return data;
}

// Picks the vouch-for server and has the module build the request to it. Host, port and path come
// from the e-community cookie if one can be read, otherwise from the configured master.
uint32_t ZKNeCSSOAuthModule::slaveGenerateAuthRequest(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) {
    uint32_t status = 0;
    // The lookup creates nothing. If a vouch was already requested in this session, a further
    // request is made only while allow-multiple-auth-requests is on, which keeps a browser from
    // being sent round in circles when it is off.
    if (ZKNeCSSOSessionData* data = memberData(sessionRef, false, &status)) {
        if (data->triedVouchFor() && !m_module->allowMultipleRequests()) return DVZIC0002E;
    }
    ZKNProxyRequest* request = transaction->request();
    int secure = 0;
    if ((status = static_cast<uint32_t>(request->getSecurity(&secure))) != 0) {
        ECSSO_MSG_STATUS(m_module, svc_c_sev_error, DVZIC0768E, status);
        return DVZIC0002E;
    }
    ZKNStringRef name;
    if (request->getServer() == nullptr || (status = static_cast<uint32_t>(request->getServer()->getName(&name))) != 0) {
        ECSSO_MSG_STATUS(m_module, svc_c_sev_error, DVZIC0769E, status != 0 ? status : DVZIC0053E);
        return DVZIC0002E;
    }
    std::string host, port, path;
    cdsso_ecc* cookie = nullptr;
    status = m_module->getECCookie(transaction, &cookie);
    if (status == 0) {
        host = cookie->host != nullptr ? cookie->host : "";
        path = cookie->vf_url != nullptr && *cookie->vf_url != '\0' ? cookie->vf_url : m_module->vouchForURL();
        const char* attribute = secure == 1 ? "kv-ecc-https" : "kv-ecc-http";
        int32_t count = 0;
        // The attribute is chosen by the scheme of the current request. On a secure request, a
        // single kv-ecc-https value of "8443" gives port 8443; two values leave the pointer null
        // and give 443. The strings are copied out before the cookie is freed.
        plox_get_num_attr_values(cookie->attributes, attribute, &count);
        char* value = nullptr;
        if (count == 1) plox_get_attr_value(cookie->attributes, attribute, 0, &value);
        // Several ports or none: the scheme's own, which the URL leaves out.
        port = value != nullptr ? value : (secure == 1 ? "443" : "80");
        cdsso_ecc_free(&cookie);
        EC_TRACE(5, "ZKNeCSSOAuthModule::slaveGenerateAuthRequest - vouch-for server %s from the %s cookie",
                 host.c_str(), kCookieName);
    } else {
        // DVZIC0002E is the plain case of no cookie and is not logged. A cookie that fails in
        // another way is reported, but the login still goes on through the master.
        if (status != DVZIC0002E) ECSSO_MSG_STATUS(m_module, svc_c_sev_error, DVZIC0772E, status, kCookieName);
        host = m_module->masterHost();
        port = secure == 1 ? m_module->masterHTTPSPort() : m_module->masterHTTPPort();
        path = m_module->vouchForURL();
    }
    status = m_module->generateVFRequest(transaction, host, port, path);
    if (status != 0) {
        ECSSO_MSG_STATUS(m_module, svc_c_sev_warning, DVZIC0737W, status);
        return status;
    }
    transaction->setAnswerCode(zkn_send_rsp_to_client);
    // The attempt is recorded only after the request was built. Resetting the error flag matters:
    // slaveAuthenticate() refuses at once while it is set, so the token answering this new request
    // would never be examined.
    if (m_module->storeMemberRequest()) {
        ZKNeCSSOSessionData* data = memberData(sessionRef, true, &status);
        if (data == nullptr) {
            ECSSO_MSG_STATUS(m_module, svc_c_sev_warning, DVZIC0737W, status);
            return status;
        }
        data->triedVouchFor(true);
        data->gotVouchForError(false);
    }
    return 0;
}

// Takes the token from the query, or from a posted form when the marker is present, and passes it
// with the vouching host to doAuthenticate(). DVZIC0002E leaves the login to the next kind.
uint32_t ZKNeCSSOAuthModule::slaveAuthenticate(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) {
    uint32_t status = 0;
    if (m_module->storeMemberRequest()) {
        ZKNeCSSOSessionData* data = memberData(sessionRef, false, &status);
        if (data != nullptr && data->gotVouchForError()) return DVZIC0002E;
    }
    cdsso_ecc* cookie = nullptr;
    status = m_module->getECCookie(transaction, &cookie);
    // The cookie is read only to learn whether a usable one exists, then freed. One that cannot be
    // read counts as absent, so a successful login sets a new one.
    const bool hadCookie = status == 0;
    if (cookie != nullptr) cdsso_ecc_free(&cookie);
    if (status != 0 && status != DVZIC0002E) ECSSO_MSG_STATUS(m_module, svc_c_sev_error, DVZIC0772E, status, kCookieName);

    ZKNProxyRequest* request = transaction->request();
    ZKNStringRef queryRef;
    status = static_cast<uint32_t>(request->getQuery(&queryRef));
    if (status != 0) return status == DVZIC0002E ? DVZIC0002E : status;
    const std::string query = text(queryRef);
    const std::string& argument = m_module->vouchForArgument();
    std::string vouchHost, queryText, unused;
    bool byForm = false;

    if (m_module->formRedirects() && zkn_ecsso::argument(query, kPostMarker, &unused)) {
        ZKNHTTPMethod method;
        if (request->getMethod(&method) != 0 || method != ZKN_HTTP_POST) return DVZIC0002E;
        ZKNBuffer body;
        unsigned int length = 0;
        request->getContentLength(&length);
        // With an incomplete body the first pass asks for the rest and returns, and the request is
        // expected to come through here again. If the body was already requested by then, the
        // login fails instead of asking endlessly.
        if (request->getPostData(&body) != 0 || body.getLen() < static_cast<int>(length)) {
            if (request->bodyRequested()) return DVZIC0402E;
            request->retrieveBody(8000);
            transaction->setAnswerCode(zkn_require_more_body_data);
            return DVZIC0002E;
        }
        const std::string form(reinterpret_cast<const char*>(body.getData()), static_cast<size_t>(body.getLen()));
        std::string field;
        if (!zkn_ecsso::argument(form, kVouchHost, &field)) {
            ECSSO_MSG(m_module, svc_c_sev_error, DVZIC0403E, kVouchHost);
            return DVZIC0402E;
        }
        // This plain decoding is the fallback; the charset-aware result below replaces it only
        // when that decoding succeeds and is not empty.
        vouchHost = percentDecoded(field);
        ZKNStringRef charset;
        ZKNNCPStringRef agent;
        request->getUTF8Header(ZKNStringRef("Accept-Charset"), &charset);
        request->getNCPHeader(ZKNStringRef("User-Agent"), &agent);
        ZKNString decoded;
        ZKNCharsetDecoder::Context context;
        if (m_decoder.decode(charset, agent, ZKNStringRefT<char>(field.c_str(), static_cast<int>(field.size())),
                             &decoded, &context) == 0 &&
            decoded.getLen() > 0)
            vouchHost = text(decoded);
        if (!argument.empty() && !zkn_ecsso::argument(form, argument, &unused)) {
            ECSSO_MSG(m_module, svc_c_sev_error, DVZIC0403E, argument.c_str());
            return DVZIC0402E;
        }
        queryText = percentDecoded(form);
        byForm = true;
    } else {
        // Without the token argument this is an ordinary request, so no error is logged, unlike in
        // the form branch. An empty vf-argument turns the check off.
        if (!argument.empty() && !zkn_ecsso::argument(query, argument, &unused)) return DVZIC0002E;
        std::string named;
        if (zkn_ecsso::argument(query, kVouchHost, &named)) {
            vouchHost = percentDecoded(named);
        } else {
            // A token without a host argument is attributed to the host in the Referer header.
            // With neither, the host stays empty and reaches the mechanism as null; a Referer that
            // cannot be parsed ends the login.
            ZKNStringRef referer;
            if (request->getUTF8Header(ZKNStringRef("Referer"), &referer) == 0 && referer.getLen() > 0) {
                zkn_ecsso::URLParts parts;
                if (!zkn_ecsso::parseReturnURL(text(referer), &parts)) return DVZIC0053E;
                vouchHost = parts.host;
            }
        }
        queryText = query;
    }

    // The record holds bare pointers into queryText and vouchHost, so neither string may change or
    // go away before doAuthenticate() returns.
    ytauthn_sso_consume_info_t record{queryText.data(), vouchHost.empty() ? nullptr : vouchHost.data(), CDSSO_TYPE_VFT};
    uint32_t result = doAuthenticate(transaction, sessionRef, kZKNeCSSOAuthnType, nullptr, &record, nullptr, nullptr,
                                     nullptr, true);
    // The query carried the token: no trace line names it.
    EC_TRACE(4, "ZKNeCSSOAuthModule::slaveAuthenticate - vouch-for token from %s: %#x",
             vouchHost.empty() ? "(no host)" : vouchHost.c_str(), result);
    // A token that gives no identity (refused by the mechanism: another
    // key, tampered, expired, used before) leaves the login to the next
    // kind, as a failed login does; only a lack of memory stays an error.
    if (result != 0 && result != DVZIC0012E) {
        // Remembering the refusal makes the next slaveAuthenticate() in this session return early,
        // until slaveGenerateAuthRequest() clears the flag.
        if (m_module->storeMemberRequest()) {
            uint32_t stored = 0;
            if (ZKNeCSSOSessionData* data = memberData(sessionRef, true, &stored))
                data->gotVouchForError(true);
            else
                return stored;
        }
        const uint32_t cleaned = cleanRequest(transaction, byForm);
        (void)cleaned;
        return DVZIC0002E;
    }
    if (result != 0) return result;
    // A failure to set the cookie is only a warning, since the user is already logged in at this
    // point.
    if (!hadCookie) {
        const uint32_t set = m_module->generateECCookie(transaction);
        if (set != 0) ECSSO_MSG_STATUS(m_module, svc_c_sev_warning, DVZIC0736W, set);
    }
    result = cleanRequest(transaction, byForm);
    // The POST only served to carry the token, so the request continues as a GET for the page.
    if (result == 0 && byForm) request->setMethod(ZKN_HTTP_GET);
    return result;
}

// Removes the login arguments so that they do not travel on with the request:
// "x=1&KV-VFHOST=m&KV-VF=t" becomes "x=1". The query is written back only if something was
// removed, and a request without a query counts as success.
uint32_t ZKNeCSSOAuthModule::cleanRequest(ZKNProxyTransaction* transaction, bool byForm) {
    ZKNProxyRequest* request = transaction->request();
    ZKNStringRef queryRef;
    if (request->getQuery(&queryRef) != 0) return 0;
    std::string query = text(queryRef);
    bool removed = false, any = false;
    if (byForm) {
        query = zkn_ecsso::withoutArgument(query, kPostMarker, &removed);
        any = any || removed;
    }
    query = zkn_ecsso::withoutArgument(query, kVouchHost, &removed);
    any = any || removed;
    if (!m_module->vouchForArgument().empty()) {
        query = zkn_ecsso::withoutArgument(query, m_module->vouchForArgument(), &removed);
        any = any || removed;
    }
    if (!any) return 0;
    return static_cast<uint32_t>(request->setQuery(sref(query)));
}
