// The cross-domain library's authentication kind, the consuming half: a
// request whose query (or, from the auto-post page, whose form) carries a
// token is logged in by the "sso-consume" mechanism, which finds the token,
// checks it with the key shared with the sending server and maps its user.
// The token's arguments never reach the protected application.
#include <string.h>

#include <string>
#include <vector>

#include "kv/kv_svc.h"
#include "kv/ytauthn.h"
#include "model/zkn_proxy_request.h"
#include "model/zkn_proxy_transaction.h"
#include "pic_msgs.h"
#include "webcore/kvw_trace_mask.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_ref.h"
#include "zkn/zkn_buffer.h"
#include "zkn/zkn_http.h"
#include "zkn/zkn_http_parser.h"
#include "zkn/zkn_trace.h"
#include "zkn_cdsso_module.h"
#include "zkn_cdsso_query.h"

// Logs a user in from a token that arrives in the query or in a posted form. authenticate()
// collects the referer and the token text, from the query itself or through readFormPost(), hands
// both to the inherited doAuthenticate() in one record, and after a login takes the token out of
// the request. initialize() must succeed before finalize() runs, because it sets the m_module that
// finalize() uses unchecked, and it reads the settings that steer authenticate(). DVZIC0002E
// serves throughout as the status for something absent, and authenticate() also returns it when
// this module gives no login.
#define CD_TRACE(level, ...)                                                                  \
    do {                                                                                      \
        if (trace() != nullptr) trace()->ftrace(level, __FILE__, __LINE__, __VA_ARGS__);      \
    } while (0)

namespace {

enum { kSvcModule = 6 };

constexpr unsigned long kNotConfigured = 0x13212076ul;
/* The most of a posted token the plug-in is asked for. */
constexpr int kBodyLimit = 8000;

template <class S>
std::string text(const S& s) {
    // Null data and a length of zero or less both become the empty string, so callers cannot tell
    // an absent value from an empty one.
    return s.getData() != nullptr && s.getLen() > 0 ? std::string(s.getData(), static_cast<size_t>(s.getLen()))
                                                    : std::string();
}

/* Overwrites a text that held a token before it is let go. */
void wipe(std::string* s) {
    // The zeros must go in before clear(), which only resets the length and would leave the
    // characters in the buffer.
    if (!s->empty()) memset(s->data(), 0, s->size());
    s->clear();
}

}  // namespace

ZKNCDSSOAuthModule::ZKNCDSSOAuthModule() : ZKNYTAuthModule("sso-consume", true) {}

ZKNCDSSOAuthModule::~ZKNCDSSOAuthModule() { shutdown(); }

uint32_t ZKNCDSSOAuthModule::initialize() {
    uint32_t status = m_initialized.begin();
    // This return skips the clear() below, so only a call that got past begin() undoes the mark.
    if (status != 0) return status;
    m_module = static_cast<ZKNCDSSOModule*>(getModule());
    ZKNModuleConfig config(*this);
    const int argument = config.add("cdsso-argument", ZKNModuleConfig::kString, "KV-ID");
    const int forms = config.add("enable-form-redirects", ZKNModuleConfig::kBoolean, "false");
    // Without a module the load is not attempted. The values may be read only after load() has
    // succeeded, through the indexes that add() gave.
    status = m_module != nullptr ? config.load() : DVZIC0016E;
    if (status == 0) {
        // An empty name is accepted: authenticate() and readFormPost() then skip their own test
        // for the token and leave finding it to the mechanism.
        m_argument = config.string(argument) != nullptr ? config.string(argument) : "";
        m_formRedirects = config.boolean(forms);
        // A token in a query is a login: no trace shows it.
        kvw_trace_mask_add_token_arguments({"KV-ID", m_argument});
        status = static_cast<uint32_t>(m_charsetDecoder.initialize(*configMgr(), virtualHostName()));
    }
    // A failed start takes back the mark set by begin().
    if (status != 0) m_initialized.clear();
    return status;
}

uint32_t ZKNCDSSOAuthModule::finalize() {
    // The consuming configuration has to exist before the base class is finalized, and
    // consumeConfig() is handed on as extra data only once both steps have succeeded.
    uint32_t status = m_module->configureCDAS(zkn_cdsso_consume_config);
    if (status == kNotConfigured) {
        KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_error, DVZIC0757E);
        return DVZIC0757E;
    }
    if (status != 0) {
        zkn_cdsso_report_config_failure(*this, status);
        return status;
    }
    status = ZKNYTAuthModule::finalize();
    if (status == 0) setExtraData(m_module->consumeConfig());
    return status;
}

// Picks the character set from the request's Accept-Charset and User-Agent headers, a missing one
// counting as empty. It reports no error: when decoding fails, the bytes are returned as they
// came.
std::string ZKNCDSSOAuthModule::decodeReferer(ZKNProxyTransaction* transaction, const char* data,
                                              int length) const {
    ZKNProxyRequest* request = transaction->request();
    ZKNStringRef acceptCharset;
    if (request->getUTF8Header(ZKNStringRef("Accept-Charset"), &acceptCharset) != 0 ||
        acceptCharset.getData() == nullptr)
        acceptCharset.set("", 0);
    ZKNNCPStringRef userAgent;
    if (request->getNCPHeader(ZKNStringRef("User-Agent"), &userAgent) != 0 || userAgent.getData() == nullptr)
        userAgent.set("", 0);
    ZKNCharsetDecoder::Context context;
    ZKNString decoded(transaction->cachingAllocator());
    if (m_charsetDecoder.decode(acceptCharset, userAgent, ZKNStringRefT<char>(data, length), &decoded, &context) != 0)
        return std::string(data, static_cast<size_t>(length > 0 ? length : 0));
    return text(decoded);
}

// Fills both outputs and returns 0, or returns DVZIC0002E after asking for the body, DVZIC0402E
// after logging a missing field, or the status of a failed call. The query is assigned last, so a
// failure leaves it untouched.
uint32_t ZKNCDSSOAuthModule::readFormPost(ZKNProxyTransaction* transaction, std::string* referer,
                                          std::string* query) {
    ZKNProxyRequest* request = transaction->request();
    ZKNNCPStringRef field;
    unsigned long status = request->getPostData(ZKNStringRef(zkn_cdsso_referer), &field);
    if (status != 0 && status != DVZIC0002E) return static_cast<uint32_t>(status);
    if (status == DVZIC0002E) {
        // The plug-in sends a body only when asked for it.
        unsigned int contentLength = 0;
        ZKNBuffer held;
        if (request->getContentLength(&contentLength) != 0) contentLength = 0;
        if (request->getPostData(&held) != 0) held.set(static_cast<const unsigned char*>(nullptr), 0);
        // With a content length of 500 and 200 bytes held, the body is incomplete and is asked
        // for; with 500 held, the field is really missing. An unknown length counts as 0, so
        // whatever is held then passes as complete.
        const bool complete = held.getLen() > 0 && static_cast<unsigned int>(held.getLen()) >= contentLength;
        // bodyRequested() limits this to one round: if the field is still missing when the request
        // comes back, the error below ends it instead of another request for the body.
        if (!complete && !request->bodyRequested() && request->retrieveBody(kBodyLimit) == 0) {
            request->setBodyRequested(true);
            transaction->setAnswerCode(zkn_require_more_body_data);
            return DVZIC0002E;
        }
        KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_error, DVZIC0403E, virtualHostName().getData(),
                   name().getData(), zkn_cdsso_referer);
        return DVZIC0402E;
    }
    *referer = decodeReferer(transaction, field.getData(), field.getLen());
    if (!m_argument.empty()) {
        // Only the presence of the token field is tested here; its value is not used, since the
        // whole body goes to the mechanism.
        ZKNNCPStringRef token;
        status = request->getPostData(ZKNStringRef(m_argument.c_str()), &token);
        if (status == DVZIC0002E) {
            KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_error, DVZIC0403E, virtualHostName().getData(),
                       name().getData(), m_argument.c_str());
            return DVZIC0402E;
        }
        if (status != 0) return static_cast<uint32_t>(status);
    }
    ZKNBuffer body;
    status = request->getPostData(&body);
    if (status != 0) return static_cast<uint32_t>(status);
    ZKNStringT<char> decoded(transaction->cachingAllocator());
    const uint32_t decodedStatus = ZKNHTTPParser::decodeURI(
        ZKNStringRefT<char>(reinterpret_cast<const char*>(body.getData()), body.getLen()), &decoded);
    if (decodedStatus != 0) return decodedStatus;
    query->assign(decoded.getData() != nullptr ? decoded.getData() : "",
                  static_cast<size_t>(decoded.getLen() > 0 ? decoded.getLen() : 0));
    // The query has its own copy by now, so this one, which also holds the token, is cleared.
    if (decoded.getLen() > 0) memset(decoded.getWritableData(), 0, static_cast<size_t>(decoded.getLen()));
    return 0;
}

uint32_t ZKNCDSSOAuthModule::authenticate(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, int) {
    ZKNProxyRequest* request = transaction->request();
    ZKNStringRef queryRef;
    // A posted token needs a query too, because the marker that announces it travels there.
    if (request->getQuery(&queryRef) != 0 || queryRef.getData() == nullptr || queryRef.getLen() <= 0)
        return DVZIC0002E;
    ZKNProxyRequest::QueryTable* table = nullptr;
    unsigned long status = request->getQuery(&table);
    if (status != 0) return status == DVZIC0012E ? DVZIC0012E : DVZIC0002E;

    std::string referer, query;
    bool formPost = false;
    ZKNStringRef marker;
    // The form is read only if form redirects are on, the marker is present and the method is
    // POST. A GET with the marker is treated like a token in the query.
    if (m_formRedirects && request->getQueryArg(ZKNStringRef(zkn_cdsso_post_marker), &marker) == 0) {
        ZKNHTTPMethod method = ZKN_HTTP_UNRECOGNIZED;
        status = request->getMethod(&method);
        if (status != 0 && status != DVZIC0002E) return static_cast<uint32_t>(status);
        formPost = status == 0 && method == ZKN_HTTP_POST;
    }
    if (formPost) {
        const uint32_t read = readFormPost(transaction, &referer, &query);
        if (read != 0) {
            wipe(&query);
            return read;
        }
    } else {
        ZKNStringRef given;
        // The query argument takes precedence over the Referer header. If neither is present, the
        // referer stays empty and reaches the mechanism as a null pointer.
        if (request->getQueryArg(ZKNStringRef(zkn_cdsso_referer), &given) == 0) {
            referer = text(given);
        } else {
            ZKNNCPStringRef header;
            status = request->getNCPHeader(ZKNStringRef("Referer"), &header);
            if (status == 0 && header.getData() != nullptr)
                referer = decodeReferer(transaction, header.getData(), header.getLen());
            else if (status != 0 && status != DVZIC0002E)
                return static_cast<uint32_t>(status);
        }
        if (!m_argument.empty()) {
            ZKNStringRef token;
            status = request->getQueryArg(ZKNStringRef(m_argument.c_str()), &token);
            // An ordinary request without the token argument leaves here, before the mechanism is
            // called, and so does not count as a refused login.
            if (status != 0) return status == DVZIC0002E ? DVZIC0002E : static_cast<uint32_t>(status);
        }
        query = text(queryRef);
    }

    CD_TRACE(5, "A cross-domain token from %s is presented", referer.c_str());
    // The record points into the local strings, so query and referer must stay unchanged until
    // doAuthenticate() returns.
    ytauthn_sso_consume_info_t record{const_cast<char*>(query.c_str()),
                                      referer.empty() ? nullptr : const_cast<char*>(referer.c_str()), 0};
    uint32_t result = doAuthenticate(transaction, sessionRef, zkn_cdsso_authn_type, nullptr, &record, nullptr, nullptr,
                                     nullptr, true);
    // Wiped before the result is looked at, so that refusal and success both pass through it.
    wipe(&query);
    if (result != 0) {
        CD_TRACE(1, "The cross-domain token was refused: 0x%x", static_cast<unsigned>(result));
        // Refused (and audited): the browser is asked to log in as it would
        // be without the token. A locked account is said so.
        return result == DVZIC0392E || result == DVZIC0012E ? result : DVZIC0002E;
    }
    // The token and its companions are this module's: the application
    // receives the request without them.
    bool removed = false;
    // Works on the original queryRef, since query is wiped and held the body in the form case. For
    // example, "x=1&KV-REFERER=a.example.com&KV-ID=abc" leaves "x=1".
    const std::string kept = zkn_cdsso_strip_arguments(
        text(queryRef), {m_argument.empty() ? std::string("KV-ID") : m_argument, zkn_cdsso_referer,
                         zkn_cdsso_post_marker},
        &removed);
    if (removed) {
        const unsigned long set = request->setQuery(ZKNStringRef(kept.c_str(), static_cast<int>(kept.size())));
        if (set != 0) result = static_cast<uint32_t>(set);
    }
    // Skipped if the query could not be replaced; that status is then returned although the login
    // itself succeeded.
    if (formPost && result == 0) {
        // The posted token goes no further: the request continues as the
        // GET of its URL, without the body.
        result = static_cast<uint32_t>(request->setMethod(ZKN_HTTP_GET));
        if (result == 0) result = static_cast<uint32_t>(request->setBody(ZKNBuffer()));
    }
    return result;
}

// This module has no login prompt of its own to offer, so the answer is the same for every
// request.
uint32_t ZKNCDSSOAuthModule::generateAuthRequest(ZKNProxyTransaction*, ZKNSessionRef*, int) { return DVZIC0002E; }
