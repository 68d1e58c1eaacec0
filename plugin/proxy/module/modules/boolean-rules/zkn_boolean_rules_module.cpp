// The boolean rules module: the target URL of every decision, the request
// data rules ask for, the failure reason passed on and the redirect of a
// refused decision.
#include "zkn_boolean_rules_module.h"

#include <string>
#include <vector>

#include "azn.h"
#include "kv/kv_msg.h"
#include "kv/kv_svc.h"
#include "model/zkn_proxy_request.h"
#include "model/zkn_proxy_response.h"
#include "model/zkn_proxy_transaction.h"
#include "pic_msgs.h"
#include "zkn/module/zkn_perm_info.h"
#include "zkn/rh/zkn_proxy_decision.h"
#include "zkn/zkn_status_maps.h"
#include "zkn/zkn_trace.h"
#include "zkn_adi_container.h"

// Supplies authorization rules with request data and acts on what the decision returns. Before the
// decision, the pre-authorization module adds the target URL to the input attributes. Afterwards,
// extractRequestADI reads the containers the rules asked for, adds them to the same input list and
// asks for a new decision. passOnRuleFailureReason can turn a rule's refusal into a bypass that
// carries the reason in a request header, and handlePostAuthzn cleans up that header and answers
// with a redirect when the decision names one. The post-authorization initialize registers both
// callbacks and must also set up the decoder that fetch uses.
ZKN_MODULE_VERSION_DATA()
ZKN_MODULE_FACTORY(zkn_module_create, ZKNModule, ZKNBooleanRulesModule)
ZKN_MODULE_FACTORY(zkn_pre_authzn_module_create, ZKNPreAuthznModule, ZKNBooleanRulesPreAuthznModule)
ZKN_MODULE_FACTORY(zkn_post_authzn_module_create, ZKNPostAuthznModule, ZKNBooleanRulesPostAuthznModule)

#define BR_TRACE(module, ...)                                                                            \
    do {                                                                                                 \
        if ((module)->trace() != nullptr) (module)->trace()->ftrace(7, __FILE__, __LINE__, __VA_ARGS__); \
    } while (0)

namespace {

enum { kSvcModule = 6 };
// The authorization API's major statuses of an absent value.
constexpr unsigned kNoValueAtAll = 20, kNoValue = 21;

// Never fails: callers use it for log texts and pass the words to show when the URL cannot be
// read.
std::string fullURL(ZKNProxyTransaction* transaction, const char* undetermined) {
    ZKNStringRef url;
    if (transaction->request()->getFullURL(&url) != 0 || url.getData() == nullptr) return undetermined;
    return std::string(url.getData(), static_cast<size_t>(url.getLen()));
}

std::string statusText(uint32_t status) {
    char text[KV_MSG_ERROR_TEXT_SIZE];
    int result = 0;
    kv_error_inq_text_sized(status, text, sizeof text, &result);
    // An unknown status gives an empty string, which keeps an unfilled buffer from being read.
    return result == 0 ? std::string(text) : std::string();
}

std::string text(const ZKNStringRefT<char>& ref) {
    return ref.getData() != nullptr ? std::string(ref.getData(), static_cast<size_t>(ref.getLen() > 0 ? ref.getLen() : 0))
                                    : std::string();
}

}  // namespace

// Registers the redirect attribute that handlePostAuthzn of the post-authorization module later
// looks for in the decision's output.
uint32_t ZKNBooleanRulesPreAuthznModule::initialize() {
    const ZKNPermInfo info(azn_perminfo_dynadi_redirect_url, 0);
    return info.valid() ? registerPermInfo(info) : DVZIC0012E;
}

// Runs ahead of the decision, since a rule can only use the target URL if it is already among the
// input attributes. The list is created first because the entry is added to it.
uint32_t ZKNBooleanRulesPreAuthznModule::handlePreAuthzn(ZKNProxyTransaction* transaction, ZKNSessionRef*,
                                                         ZKNProxyDecision* decision) {
    uint32_t status = decision->createInputAttributeList();
    if (status != 0) return status;
    ZKNStringRef url;
    const unsigned long got = transaction->request()->getFullURL(&url);
    if (got != 0) {
        KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_error, DVZIC0781E, virtualHostName().getData(),
                   name().getData(), statusText(static_cast<uint32_t>(got)).c_str(), static_cast<unsigned>(got));
        // The log entry keeps the original status; the caller gets DVZIC0002E whatever it was.
        return DVZIC0002E;
    }
    const std::string target = text(url);
    const azn_status_t api = azn_attrlist_add_entry(static_cast<azn_attrlist_h_t>(decision->getInputAttributes()),
                                                    azn_dynadi_target_url, target.c_str());
    if (api == 0) return 0;
    unsigned int major = 0, minor = 0;
    char* message = nullptr;
    const uint32_t mapped = zkn_map_azn_status_bits(api, &major, &minor, &message);
    const std::string where = fullURL(transaction, "<undetermined URL>");
    // The mapping may or may not supply a message text, and there is one log message for each
    // case. A supplied text belongs to this function and has to be released after logging.
    if (message != nullptr) {
        KV_SVC_MSG_UTF8(kv_zkn_svc_handle, kSvcModule, svc_c_sev_error, DVZIC0785E, virtualHostName().getData(),
                        name().getData(), azn_dynadi_target_url, where.c_str(), message, major, minor);
        azn_release_string(&message);
    } else {
        KV_SVC_MSG_UTF8(kv_zkn_svc_handle, kSvcModule, svc_c_sev_error, DVZIC0786E, virtualHostName().getData(),
                        name().getData(), azn_dynadi_target_url, where.c_str(), major, minor);
    }
    return mapped;
}

uint32_t ZKNBooleanRulesPostAuthznModule::initialize() {
    ZKNModuleConfig config(*this);
    const int passOn = config.add("pass-on-rule-failure-reason", ZKNModuleConfig::kBoolean, "false");
    if (passOn < 0) return DVZIC0012E;
    uint32_t status = config.load(true);
    if (status != 0) return status;
    m_passOn = config.boolean(passOn);
    // Each row says whether a handler is wanted, for which attribute, and what to call. The
    // failure-reason handler is registered only when the option is on; the container handler
    // always is.
    struct {
        bool wanted;
        const char* attribute;
        ZKNPermInfoCallback handler;
    } const handlers[] = {{m_passOn, azn_perminfo_reason_rule_failed, &passOnRuleFailureReason},
                          {true, azn_perminfo_rules_adi_request, &extractRequestADI}};
    for (const auto& h : handlers) {
        if (!h.wanted) continue;
        const ZKNPermInfo info(h.attribute, 0);
        // The module passes itself as the context, because the callbacks are static and get their
        // object back from that pointer.
        status = info.valid() ? registerPermInfoHandler(info, h.handler, this) : DVZIC0012E;
        if (status != 0) {
            KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_error, DVZIC0787E, virtualHostName().getData(),
                       name().getData(), h.attribute, statusText(status).c_str(), status);
            return status;
        }
    }
    if (configMgr() == nullptr) return DVZIC0016E;
    // fetch depends on this decoder for header and form values, so the module does not start
    // without it.
    return static_cast<uint32_t>(m_decoder.initialize(*configMgr(), virtualHostName()));
}

// Logs a failed attribute read and nothing more; callers map the same API status themselves to get
// their return value. The two message codes cover a failure with and without a text from the API.
void ZKNBooleanRulesPostAuthznModule::logAttributeError(ZKNProxyTransaction* transaction, const char* attribute,
                                                        unsigned long apiStatus, unsigned long withText,
                                                        unsigned long withoutText) {
    unsigned int major = 0, minor = 0;
    char* message = nullptr;
    zkn_map_azn_status_bits(apiStatus, &major, &minor, &message);
    const std::string where = fullURL(transaction, "<undetermined URL>");
    if (message != nullptr) {
        KV_SVC_MSG_UTF8(kv_zkn_svc_handle, kSvcModule, svc_c_sev_error, withText, virtualHostName().getData(),
                        name().getData(), attribute, where.c_str(), message, major, minor);
        azn_release_string(&message);
    } else {
        KV_SVC_MSG_UTF8(kv_zkn_svc_handle, kSvcModule, svc_c_sev_error, withoutText, virtualHostName().getData(),
                        name().getData(), attribute, where.c_str(), major, minor);
    }
}

// Works in two steps: it settles the failure-reason header, then looks for a redirect if the
// request is not permitted. The first step relies on passOnRuleFailureReason having already marked
// the decision as bypassed.
uint32_t ZKNBooleanRulesPostAuthznModule::handlePostAuthzn(ZKNProxyTransaction* transaction, ZKNSessionRef*,
                                                           ZKNProxyDecision* decision) {
    const auto output = static_cast<azn_attrlist_h_t>(decision->getOutputAttributes());
    if (m_passOn) {
        // Only the reason a rule gave reaches the application under this
        // header: a copy the client sent goes from every other request.
        unsigned int reasons = 0;
        // The header survives only if there is an output list, the decision was bypassed and at
        // least one reason is present. A client's "forged" value on a permitted request fails the
        // bypass test and is removed.
        if (output == 0 || !decision->bypassed() ||
            azn_attrlist_name_get_num(output, azn_perminfo_reason_rule_failed, &reasons) != 0 || reasons == 0)
            transaction->request()->removeHeader(ZKNStringRef(kFailureHeader));
    }
    if (decision->permitted()) {
        BR_TRACE(this, "handlePostAuthzn - ignoring permitted request");
        return 0;
    }
    // Without output attributes there can be no redirect, so the decision stands as it is.
    if (output == 0) return 0;
    azn_string_t url = nullptr;
    const azn_status_t api = azn_attrlist_get_entry_string_value(output, azn_perminfo_dynadi_redirect_url, 0, &url);
    if (api == 0 && url != nullptr) {
        BR_TRACE(this, "issueDynADIRedirect - redirecting to %s", url);
        ZKNProxyResponse* response = transaction->response();
        // The steps depend on each other: the answer code is set only after both the Location
        // header and the 302 code were accepted, so a half-built redirect is not sent.
        uint32_t status = static_cast<uint32_t>(response->setHeader(ZKNStringRef("Location"), ZKNStringRefT<char>(url)));
        if (status == 0) status = static_cast<uint32_t>(response->setCode(302));
        if (status == 0) transaction->setAnswerCode(zkn_send_default_rsp_to_client);
        azn_release_string(&url);
        // The redirect is the answer: the refusal must not become an error
        // page over it.
        return status == 0 ? DVZIC0092I : status;
    }
    // A missing redirect attribute is the ordinary refusal, not an error; other failures are
    // logged and returned.
    if (azn_error_major(api) == kNoValue) return 0;
    logAttributeError(transaction, azn_perminfo_dynadi_redirect_url, api, DVZIC0783E, DVZIC0784E);
    return zkn_map_azn_status(api);
}

// Copies the rule's reason into the request header and marks the decision as bypassed, which lets
// the refused request through. Only the entry at index 0 is used, even if several reasons were
// given.
uint32_t ZKNBooleanRulesPostAuthznModule::passOnRuleFailureReason(void* context, ZKNProxyTransaction* transaction,
                                                                  ZKNSessionRef*, ZKNProxyDecision* decision,
                                                                  unsigned) {
    auto* self = static_cast<ZKNBooleanRulesPostAuthznModule*>(context);
    if (!self->m_passOn) return 0;
    azn_string_t reason = nullptr;
    const azn_status_t api = azn_attrlist_get_entry_string_value(
        static_cast<azn_attrlist_h_t>(decision->getOutputAttributes()), azn_perminfo_reason_rule_failed, 0, &reason);
    if (api == 0 && reason != nullptr) {
        BR_TRACE(self, "passOnRuleFailureReason() - reason = \"%s\"", reason);
        // Replaces any copy of the header the client sent.
        const uint32_t status = static_cast<uint32_t>(
            transaction->request()->setHeader(ZKNStringRef(kFailureHeader), ZKNStringRefT<char>(reason)));
        decision->bypassDecision(true);
        azn_release_string(&reason);
        return status;
    }
    // Without a reason the decision is not bypassed, so the refusal stays in force.
    if (azn_error_major(api) == kNoValueAtAll || azn_error_major(api) == kNoValue) {
        BR_TRACE(self, "passOnRuleFailureReason() - no failure reason supplied");
        return 0;
    }
    self->logAttributeError(transaction, azn_perminfo_reason_rule_failed, api, DVZIC0783E, DVZIC0784E);
    return zkn_map_azn_status(api);
}

// Makes sure the whole form body is at hand, across two passes if necessary. With a Content-Length
// of 100 and 40 bytes present, the first pass asks for 100, sets the answer code and returns
// DVZIC0002E. When the request comes back with 100 bytes it returns 0.
uint32_t ZKNBooleanRulesPostAuthznModule::requestPostData(ZKNProxyTransaction* transaction) {
    ZKNProxyRequest* request = transaction->request();
    ZKNHTTPMethod method = ZKN_HTTP_UNRECOGNIZED;
    if (unsigned long st = request->getMethod(&method)) return static_cast<uint32_t>(st);
    // Methods other than POST have no form body to wait for, so they succeed at once.
    if (method != ZKN_HTTP_POST) return 0;
    unsigned int length = 0;
    if (unsigned long st = request->getContentLength(&length)) return static_cast<uint32_t>(st);
    ZKNBuffer body;
    if (unsigned long st = request->getPostData(&body)) return static_cast<uint32_t>(st);
    if (static_cast<unsigned int>(body.getLen()) == length) return 0;
    // The body was already asked for and is still short, so asking again could repeat without end;
    // this is reported as an error.
    if (request->bodyRequested()) return DVZIC0257E;
    if (unsigned long st = request->retrieveBody(static_cast<int>(length))) return static_cast<uint32_t>(st);
    transaction->setAnswerCode(zkn_require_more_body_data);
    return DVZIC0002E;
}

void ZKNBooleanRulesPostAuthznModule::logRetrievalError(ZKNProxyTransaction* transaction, uint32_t status) {
    BR_TRACE(this, "extractRequestADI() - returning error 0x%x: %s", status, statusText(status).c_str());
    const std::string where = fullURL(transaction, "<undetermined URL>");
    KV_SVC_MSG_UTF8(kv_zkn_svc_handle, kSvcModule, svc_c_sev_error, DVZIC0979E, virtualHostName().getData(),
                    name().getData(), where.c_str(), statusText(status).c_str(), status);
}

// Collects the values of one query argument, header or form field. text receives one element per
// value, while last keeps just the final value. For "dept=eng&dept=ops", text becomes
// "<DVKX_qs_dept>eng</DVKX_qs_dept><DVKX_qs_dept>ops</DVKX_qs_dept>" and last is "ops". An absent
// item is no error: the result is 0 with both strings empty.
uint32_t ZKNBooleanRulesPostAuthznModule::fetch(ZKNProxyTransaction* transaction, int kind, const char* item,
                                                std::string* text, std::string* last, const char* container,
                                                size_t containerLength) {
    ZKNProxyRequest* request = transaction->request();
    const ZKNStringRef name(item);
    if (kind == zkn_adi_query) {
        ZKNStringRef value;
        unsigned long st = request->getQueryArg(name, &value);
        while (st == 0) {
            *last = std::string(value.getData() != nullptr ? value.getData() : "",
                                static_cast<size_t>(value.getLen() > 0 ? value.getLen() : 0));
            zkn_adi_format(text, container, containerLength, last->data(), last->size());
            st = request->getNextQueryArg(&value);
        }
        // DVZIC0002E is how the walk signals that there are no more values, so it becomes success;
        // other codes are real failures.
        return st == DVZIC0002E ? 0 : static_cast<uint32_t>(st);
    }
    if (kind == zkn_adi_body) {
        const uint32_t st = requestPostData(transaction);
        // Returned unmapped on purpose: here DVZIC0002E means the body is still on its way, and
        // turning it into 0 would report the field as absent.
        if (st != 0) return st;
    }
    ZKNNCPStringRef value;
    unsigned long st = kind == zkn_adi_header ? request->getNCPHeader(name, &value) : request->getPostData(name, &value);
    if (st != 0) return st == DVZIC0002E ? 0 : static_cast<uint32_t>(st);
    ZKNStringRef acceptCharset;
    ZKNNCPStringRef userAgent;
    // The decoder takes both headers as hints about the character set; an absent one is replaced
    // by empty text so that decoding can still be tried.
    if (request->getUTF8Header(ZKNStringRef("Accept-Charset"), &acceptCharset) != 0) acceptCharset.set("", 0);
    if (request->getNCPHeader(ZKNStringRef("User-Agent"), &userAgent) != 0) userAgent.set("", 0);
    ZKNCharsetDecoder::Context context;
    bool decodedOne = false;
    ZKNString decoded(transaction->cachingAllocator());
    while (st == 0) {
        // The first successful decode fills the context, and later values reuse it, so the
        // character set is not worked out again for each one. Until a decode succeeds, the full
        // form with both headers is tried every time.
        const ZKNStringRefT<char> raw(value.getData(), value.getLen());
        const unsigned long d = decodedOne ? m_decoder.decode(context, raw, &decoded)
                                           : m_decoder.decode(acceptCharset, userAgent, raw, &decoded, &context);
        if (d == 0) {
            decodedOne = true;
            last->assign(decoded.getData(), static_cast<size_t>(decoded.getLen()));
        } else {
            // A value that cannot be decoded is passed to the rule as its raw bytes rather than
            // being lost.
            last->assign(raw.getData() != nullptr ? raw.getData() : "", static_cast<size_t>(raw.getLen() > 0 ? raw.getLen() : 0));
        }
        zkn_adi_format(text, container, containerLength, last->data(), last->size());
        st = kind == zkn_adi_header ? request->getNextNCPHeader(&value) : request->getNextPostData(&value);
    }
    return st == DVZIC0002E ? 0 : static_cast<uint32_t>(st);
}

// Answers a decision that could not be made for lack of data. Each requested container is fetched
// and added to the input attributes, and ZKN_AZN_DECIDE_AGAIN is returned only if none was
// missing. Otherwise a single warning names the missing ones and 0 leaves the decision unchanged.
uint32_t ZKNBooleanRulesPostAuthznModule::extractRequestADI(void* context, ZKNProxyTransaction* transaction,
                                                            ZKNSessionRef*, ZKNProxyDecision* decision,
                                                            unsigned count) {
    auto* self = static_cast<ZKNBooleanRulesPostAuthznModule*>(context);
    uint32_t status = decision->createInputAttributeList();
    if (status != 0) return status;
    const auto input = static_cast<azn_attrlist_h_t>(decision->getInputAttributes());
    const auto output = static_cast<azn_attrlist_h_t>(decision->getOutputAttributes());
    BR_TRACE(self, "extractRequestADI() - %d ADI container(s) to extract", static_cast<int>(count));
    std::vector<std::string> missing;
    for (unsigned i = 0; i < count; ++i) {
        azn_string_t container = nullptr;
        const azn_status_t api = azn_attrlist_get_entry_string_value(output, azn_perminfo_rules_adi_request, i, &container);
        if (api != 0) {
            self->logAttributeError(transaction, azn_perminfo_rules_adi_request, api, DVZIC0783E, DVZIC0784E);
            return zkn_map_azn_status(api);
        }
        if (container == nullptr) return DVZIC0012E;
        // The name is copied because the API's string is released on the next line, while the name
        // is needed to the end of the loop.
        const std::string name(container);
        azn_release_string(&container);
        BR_TRACE(self, "extractRequestADI() - container %ld = \"%s\"", static_cast<long>(i), name.c_str());
        const int kind = zkn_adi_kind(name.data(), name.size());
        std::string text, last;
        // An unserved prefix gets its own warning and leaves last empty, so the name also joins
        // the missing list below.
        if (kind < 0) {
            const std::string where = fullURL(transaction, "");
            KV_SVC_MSG_UTF8(kv_zkn_svc_handle, kSvcModule, svc_c_sev_warning, DVZIC0977W,
                            self->virtualHostName().getData(), self->name().getData(), where.c_str(), name.c_str());
        } else {
            // The 8-byte prefix is skipped to get the item's own name: "DVKX_qs_dept" is a query
            // argument called "dept". A kind of 0 or more guarantees at least 8 bytes, so the
            // offset stays within the string.
            status = self->fetch(transaction, kind, name.c_str() + 8, &text, &last, name.data(), name.size());
            // Has to come before the error branch, because a body still being fetched also returns
            // a nonzero status and would be logged as a failure.
            if (kind == zkn_adi_body && transaction->rspIsPending()) return status;  // the body is fetched first
            if (status != 0) {
                self->logRetrievalError(transaction, status);
                return status;
            }
        }
        // An absent item and an empty value are treated alike: both count as no data for the rule.
        if (!last.empty()) {
            BR_TRACE(self, "extractRequestADI() - value for container \"%s\" = \"%s\"", name.c_str(), text.c_str());
            const azn_status_t added = azn_attrlist_add_entry(input, name.c_str(), text.c_str());
            if (added != 0) {
                status = zkn_map_azn_status(added);
                self->logRetrievalError(transaction, status);
                return status;
            }
        } else {
            missing.push_back(name);
            BR_TRACE(self, "extractRequestADI() - no data for container \"%s\"", name.c_str());
        }
    }
    // A new decision makes sense only with complete data; deciding again with a container missing
    // would ask for the same container once more.
    if (missing.empty()) return ZKN_AZN_DECIDE_AGAIN;
    std::string list;
    // Quotes each name and separates them with commas, as in "DVKX_qs_a", "DVKX_hd_b".
    for (const std::string& m : missing) list += (list.empty() ? "\"" : ", \"") + m + "\"";
    const std::string where = fullURL(transaction, "");
    KV_SVC_MSG_UTF8(kv_zkn_svc_handle, kSvcModule, svc_c_sev_warning, DVZIC0978W, self->virtualHostName().getData(),
                    self->name().getData(), where.c_str(), list.c_str());
    return 0;
}
