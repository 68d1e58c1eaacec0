// The forms single-sign-on library's response kind: the captured login
// page is read, its login form chosen and harvested, and the browser sent
// to the form's action with the one-time marker.
#include <string.h>
#include <strings.h>

#include <memory>
#include <string>

#include "kv/kv_svc.h"
#include "model/zkn_proxy_request.h"
#include "model/zkn_proxy_response.h"
#include "model/zkn_proxy_transaction.h"
#include "pic_msgs.h"
#include "webcore/dvwnbr.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_ref.h"
#include "zkn/zkn_buffer.h"
#include "zkn/zkn_converters.h"
#include "zkn/zkn_html_parser.h"
#include "zkn/zkn_http_parser.h"
#include "zkn/zkn_trace.h"
#include "zkn/zkn_uri_encode.h"
#include "zkn_fsso_module.h"

#define FSSO_TRACE(level, ...) \
    do { \
        if (trace() != nullptr) trace()->ftrace(level, __FILE__, __LINE__, __VA_ARGS__); \
    } while (0)

namespace {

enum { kSvcModule = 6 };

const ZKNHTMLParser::TagListEntry docTagList[] = {
    {"body", 4, 0}, {"/body", 5, 1}, {"form", 4, 2}, {nullptr, 0, ZKNHTMLParser::zkn_html_end}};
const ZKNHTMLParser::TagListEntry formAttrList[] = {
    {"action", 6, 3}, {"method", 6, 4}, {nullptr, 0, ZKNHTMLParser::zkn_html_end}};

// How much of a page that could not be used goes into the warning: the
// status line and the start of the body, never the headers (they carry the
// back end's cookies).
constexpr size_t kExcerpt = 512;

std::string text(const ZKNNCPStringRef& ref) {
    return ref.getData() != nullptr && ref.getLen() > 0 ? std::string(ref.getData(), static_cast<size_t>(ref.getLen()))
                                                        : std::string();
}
std::string text(const ZKNStringRef& ref) {
    return ref.getData() != nullptr && ref.getLen() > 0 ? std::string(ref.getData(), static_cast<size_t>(ref.getLen()))
                                                        : std::string();
}

std::string unquoted(const std::string& value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

/* A fresh random (version 4) UUID in its text form; empty when no random
 * bytes could be had. */
std::string newMarkerId() {
    unsigned char bytes[16];
    if (dvw_get_random_bytes(bytes, sizeof bytes) != 0) return std::string();
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(kHex[bytes[i] >> 4]);
        out.push_back(kHex[bytes[i] & 15]);
    }
    return out;
}

/* The charset parameter of a content type (the whole rest after its
 * "="), "iso-8859-1" without one. */
std::string charsetOf(const std::string& type) {
    size_t at = type.find(';');
    while (at != std::string::npos) {
        size_t start = at + 1;
        while (start < type.size() && type[start] == ' ') ++start;
        if (type.size() - start > 8 && strncasecmp(type.c_str() + start, "charset=", 8) == 0)
            return type.substr(start + 8);
        at = type.find(';', start);
    }
    return "iso-8859-1";
}

}  // namespace

bool zkn_fsso_choose_form(ZKNHTMLParser& parser, const ZKNFSSOFormFilter& filter, ZKNCPiConvConverter* converter,
                          ZKNModuleIF* kind, std::string* action, ZKNFSSOSessionData::Method* method,
                          uint32_t* status) {
    ZKNTrace* trace = kind != nullptr ? kind->trace() : nullptr;
    bool inBody = false;
    *status = 0;
    while (!parser.end()) {
        ZKNNCPStringRef token;
        const int32_t id = parser.tag(docTagList, token);
        if (id == 0) {
            inBody = true;
        } else if (id == 1) {
            inBody = false;
        } else if (id == 2 && inBody) {
            bool hasAction = false;
            std::string raw;
            *method = ZKNFSSOSessionData::kPost;
            // Each attribute read moves on; the count only guards the loop.
            for (int guard = 0; !parser.tagEnd() && guard < 4096; ++guard) {
                ZKNStringRef attrName;
                ZKNNCPStringRef value;
                const int32_t attr = parser.attribute(formAttrList, attrName, value);
                if (attr == 3) {
                    raw = unquoted(text(value));
                    hasAction = true;
                } else if (attr == 4) {
                    *method = ZKNHTMLParser::compare(value, "GET") ? ZKNFSSOSessionData::kGet
                                                                   : ZKNFSSOSessionData::kPost;
                }
            }
            if (hasAction) {
                *action = raw;
                if (converter != nullptr) {
                    ZKNStringT<char> utf8;
                    const unsigned long converted = converter->doAppend(utf8, raw.c_str(), static_cast<int>(raw.size()));
                    if (converted != 0) {
                        *status = static_cast<uint32_t>(converted);
                        return false;
                    }
                    action->assign(utf8.getData() != nullptr ? utf8.getData() : "", static_cast<size_t>(utf8.getLen()));
                }
                if (filter.isActionMatch(*action)) {
                    if (trace != nullptr)
                        trace->ftrace(2, __FILE__, __LINE__, "Form action filter %s matched %s\n",
                                      filter.formAction().c_str(), action->c_str());
                    parser.commit();
                    return true;
                }
            }
        }
        parser.commit();
    }
    return false;
}

uint32_t ZKNFSSOResponseModule::initialize() {
    m_module = static_cast<ZKNFSSOModule*>(getModule());
    return 0;
}

uint32_t ZKNFSSOResponseModule::streamResponse(ZKNProxyTransaction* transaction, const ZKNFSSOSessionData* data,
                                               const ZKNFSSOFormFilter* filter, int code, bool warn) {
    ZKNProxyResponse* response = transaction->response();
    ZKNBuffer body;
    const bool hasBody = response->getBody(&body) == 0 && body.getLen() > 0;
    if (warn) {
        std::string excerpt = "HTTP " + std::to_string(code) + "\n";
        if (hasBody)
            excerpt.append(reinterpret_cast<const char*>(body.getData()),
                           std::min(static_cast<size_t>(body.getLen()), kExcerpt));
        ZKNStringT<char> encoded;
        zkn_uri_encode_ascii(&encoded, excerpt.c_str(), static_cast<int>(excerpt.size()));
        KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_warning, DVZIC1024W, virtualHostName().getData(),
                   name().getData(), data->matchedUri().c_str(),
                   filter != nullptr ? filter->stanza().c_str() : data->filterName().c_str(),
                   filter != nullptr ? filter->loginPage().c_str() : "",
                   filter != nullptr ? filter->formAction().c_str() : "", encoded.getLen(),
                   encoded.getData() != nullptr ? encoded.getData() : "");
    }
    if (code != 0) {
        const unsigned long status = response->setCode(code);
        if (status != 0) return static_cast<uint32_t>(status);
    }
    ZKNHTTPHeaderSet* headers = nullptr;
    unsigned long status = response->getHeaderSet(&headers);
    if (status != 0) return static_cast<uint32_t>(status);
    headers->forEach([&](const ZKNHTTPHdrNameRef& headerName, const ZKNNCPStringRef& value) {
        if (status != 0) return;
        if (headerName.getLen() == 17 && strncasecmp(headerName.getData(), "Transfer-Encoding", 17) == 0) return;
        status = response->setHeader(ZKNStringRef(headerName.getData(), headerName.getLen()),
                                     ZKNStringRefT<char>(value.getData(), value.getLen()));
    });
    if (status != 0) return static_cast<uint32_t>(status);
    if (hasBody) {
        status = response->setBody(body);
        if (status != 0) return static_cast<uint32_t>(status);
    }
    transaction->setAnswerCode(zkn_send_rsp_to_client);
    return 0;
}

uint32_t ZKNFSSOResponseModule::handleResponse(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) {
    if (m_module == nullptr || sessionRef == nullptr || transaction == nullptr || transaction->request() == nullptr ||
        transaction->response() == nullptr)
        return DVZIC0053E;
    ZKNSession* session = sessionRef->getSession();
    if (session == nullptr) return DVZIC0053E;
    const int key = m_module->dataKey();
    auto* data = static_cast<ZKNFSSOSessionData*>(session->getSessionData(key));
    if (data == nullptr) return DVZIC0053E;
    const ZKNFSSOFormFilter* filter = m_module->findFilter(data->filterName());
    ZKNProxyRequest* request = transaction->request();
    ZKNProxyResponse* response = transaction->response();
    ZKNStringRef uriRef;
    request->getURI(&uriRef);
    const std::string uri = text(uriRef);
    FSSO_TRACE(3, "%s\n", uri.c_str());

    int code = 0;
    ZKNBuffer body;
    bool hasBody = false;
    if (response->getCode(&code) != 0)
        code = 0;
    else
        hasBody = response->getBody(&body) == 0;

    if (code == 404) {
        const uint32_t streamed = streamResponse(transaction, data, filter, 404, false);
        data->changed();
        session->setSessionData(key, nullptr, true);
        return streamed;
    }

    uint32_t result = 0;
    if (hasBody && code == 200 && filter != nullptr) {
        ZKNNCPStringRef typeRef;
        std::string type;
        if (response->getContentType(&typeRef) == 0) type = text(typeRef);
        if (type.find_first_not_of(' ') == std::string::npos) {
            KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_warning, DVZIC1049W, virtualHostName().getData(),
                       name().getData(), uri.c_str());
            result = DVZIC0002E;
        } else {
            const std::string trimmed = type.substr(type.find_first_not_of(' '));
            if (trimmed.substr(0, trimmed.find(';')) != "text/html") {
                KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_warning, DVZIC1048W,
                           virtualHostName().getData(), name().getData(), uri.c_str(), type.c_str());
                result = DVZIC0002E;
            } else {
                const std::string charset = charsetOf(trimmed);
                std::unique_ptr<ZKNCPiConvConverter> converter;
                if (strcasecmp(charset.c_str(), "utf-8") != 0 && strcasecmp(charset.c_str(), "utf8") != 0) {
                    converter = std::make_unique<ZKNCPiConvConverter>(charset.c_str(), "UTF-8");
                    if (!converter->isValid()) converter.reset();
                }
                ZKNHTMLParser parser(body);
                std::string action;
                ZKNFSSOSessionData::Method method = ZKNFSSOSessionData::kPost;
                const bool chosen = zkn_fsso_choose_form(parser, *filter, converter.get(), this, &action, &method,
                                                         &result);
                if (chosen) {
                    uint32_t step = data->captureFormControls(this, action, method, parser);
                    if (step == 0) step = static_cast<uint32_t>(response->setBodyToDefault());
                    const std::string id = step == 0 ? newMarkerId() : std::string();
                    if (step == 0 && id.empty()) step = DVZIC0012E;
                    if (step == 0) {
                        const std::string marker = std::string(ZKNFSSOModule::m_redirectQueryPrefix) + id;
                        // An action that has a query of its own keeps it.
                        const std::string target = action + (action.find('?') == std::string::npos ? "?" : "&") +
                                                   marker;
                        data->redirectQuery(marker);
                        ZKNString url;
                        step = static_cast<uint32_t>(transaction->buildRedirectURL(
                            ZKNStringRef(target.c_str(), static_cast<int>(target.size())), &url));
                        if (step == 0)
                            step = static_cast<uint32_t>(response->generateUTF8Redirect(
                                ZKNStringRef(url.getData(), url.getLen()), nullptr, nullptr));
                        if (step == 0) {
                            FSSO_TRACE(2, "Redirecting response to %s\n", action.c_str());
                            transaction->setAnswerCode(zkn_send_rsp_to_client);
                        }
                    }
                    result = step;
                }
            }
        }
    }
    if (transaction->answerCode() == zkn_continue || transaction->answerCode() == zkn_continue_uninteresting) {
        result = streamResponse(transaction, data, filter, code, true);
        data->changed();
        session->setSessionData(key, nullptr, true);
        return result;
    }
    data->changed();
    return result;
}
