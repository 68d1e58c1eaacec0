// The forms single-sign-on library's post-authorization kind: login-page
// requests are recognised and their responses captured; the request that
// follows the redirect becomes the login form's submission.
#include <string.h>

#include <string>

#include "azn.h"
#include "kv/kv_msg.h"
#include "kv/kv_svc.h"
#include "model/zkn_proxy_request.h"
#include "model/zkn_proxy_response.h"
#include "model/zkn_proxy_transaction.h"
#include "pic_msgs.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_ref.h"
#include "zkn/rh/zkn_proxy_decision.h"
#include "zkn/zkn_buffer.h"
#include "zkn/zkn_time.h"
#include "zkn/zkn_trace.h"
#include "zkn/zkn_uri_encode.h"
#include "zkn_fsso_module.h"

#define FSSO_TRACE(level, ...) \
    do { \
        if (trace() != nullptr) trace()->ftrace(level, __FILE__, __LINE__, __VA_ARGS__); \
    } while (0)

namespace {

enum { kSvcModule = 6 };

// A cookie-less back end answers the login page in full.
const char* const kConditionalHeaders[] = {"If-Modified-Since", "If-Match", "If-None-Match", "If-Range",
                                           "If-Unmodified-Since"};

std::string text(const ZKNStringRef& ref) {
    return ref.getData() != nullptr && ref.getLen() > 0 ? std::string(ref.getData(), static_cast<size_t>(ref.getLen()))
                                                        : std::string();
}

std::string statusText(uint32_t status) {
    char buffer[KV_MSG_ERROR_TEXT_SIZE] = {};
    int result = 0;
    kv_error_inq_text(status, reinterpret_cast<unsigned char*>(buffer), &result);
    return buffer;
}

bool appendAnswer(std::string* out, bool* first, const std::string& name, const std::string& value) {
    ZKNStringT<char> encoded;
    if (!*first) encoded.append('&');
    if (!zkn_uri_encode_form_arg(&encoded, name.c_str(), static_cast<int>(name.size()))) return false;
    encoded.append('=');
    if (!zkn_uri_encode_form_arg(&encoded, value.c_str(), static_cast<int>(value.size()))) return false;
    out->append(encoded.getData(), static_cast<size_t>(encoded.getLen()));
    *first = false;
    return true;
}

std::string credAttrValue(long credential, const std::string& attribute) {
    azn_string_t value = nullptr;
    if (credential == 0 ||
        azn_creds_get_attr_value_string(static_cast<azn_creds_h_t>(credential), 0, attribute.c_str(), &value) != 0 ||
        value == nullptr)
        return std::string();
    std::string out = value;
    azn_release_string(&value);
    return out;
}

}  // namespace

bool zkn_fsso_take_marker(const std::string& query, const std::string& marker, std::string* rest) {
    rest->clear();
    bool found = false;
    size_t start = 0;
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        const std::string argument = query.substr(start, end - start);
        if (!found && !marker.empty() && argument == marker) {
            found = true;
        } else if (!argument.empty()) {
            if (!rest->empty()) rest->push_back('&');
            rest->append(argument);
        }
        start = end + 1;
    }
    if (!found) *rest = query;
    return found;
}

uint32_t ZKNFSSOPostAuthznModule::initialize() {
    m_module = static_cast<ZKNFSSOModule*>(getModule());
    return 0;
}

uint32_t ZKNFSSOPostAuthznModule::buildAuthRequest(ZKNSession* session, ZKNFSSOSessionData* data,
                                                   const ZKNFSSOFormFilter* filter, std::string* out) {
    bool first = true;
    for (const ZKNFSSOFormInput& hidden : data->hiddenAnswers()) {
        if (filter != nullptr && filter->findInput(hidden.name()) != nullptr) {
            FSSO_TRACE(4, "Overridden hidden field %s\n", hidden.name().c_str());
            continue;
        }
        FSSO_TRACE(4, "Including hidden field %s\n", hidden.name().c_str());
        if (!appendAnswer(out, &first, hidden.name(), hidden.value())) return DVZIC0012E;
    }
    if (filter == nullptr) return 0;
    // A session taken over from another server carries no vault values.
    if (filter->needsVyn() && !data->vynLoaded())
        data->filter(session, filter, virtualHostName().getData(), name().getData());
    for (const ZKNFSSOFormInput& input : filter->inputs()) {
        FSSO_TRACE(4, "Including configured %s\n", input.name().c_str());
        std::string value;
        uint32_t failed = 0;
        switch (input.rule()) {
        case ZKNFSSOFormInput::kCred:
            value = credAttrValue(session->getCredential(), input.value());
            break;
        case ZKNFSSOFormInput::kString:
            value = input.value();
            break;
        case ZKNFSSOFormInput::kVyn: {
            const char* stored = data->getVynValue(input.value());
            if (stored == nullptr)
                failed = DVZIC1050W;
            else
                value = stored;
            break;
        }
        default:
            break;
        }
        if (failed != 0) {
            KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_warning, DVZIC1027W, virtualHostName().getData(),
                       name().getData(), input.name().c_str(), input.typeName(), input.value().c_str(),
                       statusText(failed).c_str(), failed);
            return DVZIC1051W;
        }
        const bool appended = appendAnswer(out, &first, input.name(), value);
        if (!value.empty() && input.rule() == ZKNFSSOFormInput::kVyn) memset(value.data(), 0, value.size());
        if (!appended) return DVZIC0012E;
    }
    return 0;
}

uint32_t ZKNFSSOPostAuthznModule::handlePostAuthzn(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                                   ZKNProxyDecision* decision) {
    if (m_module == nullptr || sessionRef == nullptr || transaction == nullptr) return DVZIC0053E;
    if (decision == nullptr || !decision->permitted()) return DVZIC0002E;
    ZKNSession* session = sessionRef->getSession();
    ZKNProxyRequest* request = transaction->request();
    if (session == nullptr || request == nullptr || transaction->response() == nullptr) return DVZIC0053E;
    ZKNStringRef uriRef;
    uint32_t status = static_cast<uint32_t>(request->getURI(&uriRef));
    if (status != 0) return status;
    const std::string uri = text(uriRef);
    ZKNStringRef queryRef;
    const uint32_t queryStatus = static_cast<uint32_t>(request->getQuery(&queryRef));
    const std::string query = queryStatus == 0 ? text(queryRef) : std::string();
    const int key = m_module->dataKey();

    auto* data = static_cast<ZKNFSSOSessionData*>(session->getSessionData(key));
    if (data != nullptr) {
        FSSO_TRACE(3, "checking query %s?%s\n", data->redirectQuery().c_str(), query.c_str());
        std::string rest;
        if (queryStatus == 0 && !data->redirectQuery().empty() &&
            zkn_fsso_take_marker(query, data->redirectQuery(), &rest)) {
            FSSO_TRACE(3, "Handling redirect to %s\n", uri.c_str());
            const ZKNFSSOFormFilter* filter = m_module->findFilter(data->filterName());
            std::string form;
            switch (data->method()) {
            case ZKNFSSOSessionData::kGet:
                // A GET form's data replaces the action's query, as a
                // browser's submission does.
                status = buildAuthRequest(session, data, filter, &form);
                if (status == 0)
                    status = static_cast<uint32_t>(
                        request->setQuery(ZKNStringRef(form.c_str(), static_cast<int>(form.size()))));
                if (status == 0) status = static_cast<uint32_t>(request->setMethod(ZKN_HTTP_GET));
                if (status == 0) FSSO_TRACE(2, "Submitting GET form to %s\n", uri.c_str());
                break;
            case ZKNFSSOSessionData::kPost:
                status = static_cast<uint32_t>(
                    request->setQuery(ZKNStringRef(rest.c_str(), static_cast<int>(rest.size()))));
                if (status == 0) status = buildAuthRequest(session, data, filter, &form);
                if (status == 0) status = static_cast<uint32_t>(request->setMethod(ZKN_HTTP_POST));
                if (status == 0)
                    status = static_cast<uint32_t>(request->setHeader(ZKNStringRef("Content-Type"),
                                                                      ZKNStringRef("application/x-www-form-urlencoded")));
                if (status == 0)
                    status = static_cast<uint32_t>(
                        request->setBody(ZKNBuffer(form.data(), static_cast<int>(form.size()))));
                if (status == 0) FSSO_TRACE(2, "Submitting POST form to %s\n", uri.c_str());
                break;
            default:
                KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_warning, DVZIC1025W,
                           virtualHostName().getData(), name().getData());
                status = DVZIC0053E;
                break;
            }
            // The form data may hold the vault password.
            if (!form.empty()) memset(form.data(), 0, form.size());
            if (status == 0)
                status = static_cast<uint32_t>(request->setHeader(
                    ZKNStringRef("Referer"),
                    ZKNStringRef(data->matchedUri().c_str(), static_cast<int>(data->matchedUri().size()))));
            data->changed();
            session->setSessionData(key, nullptr, true);
            return status;
        }
        const time_t now = time() != nullptr ? time()->time() : ::time(nullptr);
        if (data->expiry() < now) {
            KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_warning, DVZIC1059W, virtualHostName().getData(),
                       name().getData(), uri.c_str(), data->redirectQuery().c_str());
            FSSO_TRACE(2, "Abandoning fsso login for %s?%s\n", uri.c_str(), data->redirectQuery().c_str());
            data->changed();
            session->setSessionData(key, nullptr, true);
        } else {
            FSSO_TRACE(2, "Permitting parallel frameset request to URI %s\n", uri.c_str());
            return queryStatus;
        }
    }

    // A marker of no pending sign-on (an old or a forged one) is refused.
    const std::string prefix = ZKNFSSOModule::m_redirectQueryPrefix;
    if (queryStatus == 0) {
        std::string rest;
        size_t start = 0;
        while (start <= query.size()) {
            const size_t end = query.find('&', start) == std::string::npos ? query.size() : query.find('&', start);
            if (query.compare(start, prefix.size(), prefix) == 0) {
                FSSO_TRACE(3, "Rejecting unmatched redirection request %p %s\n", static_cast<void*>(session),
                           uri.c_str());
                return DVZIC0053E;
            }
            start = end + 1;
        }
    }

    const std::string url = query.empty() ? uri : uri + "?" + query;
    FSSO_TRACE(3, "Checking request %p %s\n", static_cast<void*>(session), uri.c_str());
    for (const ZKNFSSOFormFilter& filter : m_module->filters()) {
        if (!filter.isPageMatch(url)) continue;
        FSSO_TRACE(2, "Login page filter %s matched %s\n", filter.loginPage().c_str(), uri.c_str());
        auto* made = static_cast<ZKNFSSOSessionData*>(m_module->creator()->createData());
        if (made == nullptr) return DVZIC0012E;
        made->matchedUri() = uri;
        const time_t now = time() != nullptr ? time()->time() : ::time(nullptr);
        made->expiry(now + ZKNFSSOSessionData::kLifetime);
        status = session->setSessionData(key, made, true);
        if (status != 0) {
            made->deleteMe();
            return status;
        }
        made->filter(session, &filter, virtualHostName().getData(), name().getData());
        ZKNStringRef id;
        status = session->getSessionID(&id);
        FSSO_TRACE(2, "Setting capture response for %s\n", uri.c_str());
        if (status == 0) status = static_cast<uint32_t>(transaction->response()->captureResponse(id));
        for (const char* header : kConditionalHeaders) request->removeHeader(ZKNStringRef(header));
        made->changed();
        return status;
    }
    return 0;
}
