/*
 * Decides whether a request may reach an object and turns the outcome into a status, extra headers
 * or a complete response. requestAuthorize may first swap the object name for a dynamic-URL one,
 * then gathers decision information and calls acl_check_path, a second time if the refusal asked
 * for rule data. The permission information from the decision then drives the rest: headers for an
 * allowed request, a response for a refused one. Step-up and reauthentication are settled after
 * that, and h->pop_attrs is filled last for later readers.
 */
#include "azn/request_authorize.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "authn/dispatch_authn.h"
#include "azn/KXPOPAttrs.h"
#include "azn/acl_check.h"
#include "azn/azn_decision_info.h"
#include "azn/dynurl.h"
#include "dvweb/BufferInStream.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/server/h_s_t.h"
#include "http/url_decode.h"
#include "junctions/Junction.h"
#include "kv/kv_svc.h"
#include "server/config/kx_config.h"
#include "http/icap/ICAPServerTable.h"
#include "http/transformation/HTTPTransformationEngine.h"
#include "wad_msgs.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"

namespace {

constexpr unsigned long kForbidden = QNFWA1063E;
constexpr unsigned long kBadRequest = QNFWA1060E;
constexpr unsigned long kPrivacyRequired = QNFWA1076E;
constexpr unsigned long kReauthenticate = QNFWA1103I;
// Tells that the response is already filled in, so requestAuthorize leaves out its step-up and
// reauthentication handling.
constexpr unsigned long kResponseGenerated = QNFAD0414I;
constexpr unsigned long kBadHeader = QNFWA1952E;

// The lists of one call, deleted however it ends.
struct CallLists {
    azn_attrlist_h_t appContext = 0;
    azn_attrlist_h_t permInfo = 0;
    char* ruleReason = nullptr;
    char* dynamicObject = nullptr;
    // requestAuthorize deletes some lists early, so this relies on a deleted handle reading 0. The
    // reason belongs to the authorization runtime and goes back to it, while the object came from
    // strdup in dynurl_object_resolve and needs free.
    ~CallLists() {
        reqauthz_attrlist_cleanup(&appContext);
        reqauthz_attrlist_cleanup(&permInfo);
        if (ruleReason != nullptr) azn_release_string(&ruleReason);
        std::free(dynamicObject);
    }
};

// An unsigned attribute, given as a number or as decimal text.
bool read_unsigned(azn_attrlist_h_t list, const char* name, unsigned long* value) {
    if (azn_attrlist_get_entry_ulong_value(list, name, 0, value) == 0) return true;
    azn_string_t text = nullptr;
    if (azn_attrlist_get_entry_string_value(list, name, 0, &text) != 0 || text == nullptr) return false;
    char* end = nullptr;
    *value = std::strtoul(text, &end, 10);
    // The whole text must be a number: "12" passes, "12a" and "" do not. The value may have been
    // overwritten even when the result is false, so callers have to check the result.
    const bool number = end != text && *end == '\0';
    azn_release_string(&text);
    return number;
}

// Each "name: value" of the attribute through `set`; 0x38cf07a0 at the
// first value without ":".
template <class Set>
unsigned long apply_headers(azn_attrlist_h_t permInfo, const char* attribute, Set set) {
    // There is no count to go by: the first index without a value ends the loop with 0, which also
    // covers an absent attribute.
    for (unsigned int i = 0;; ++i) {
        azn_string_t value = nullptr;
        if (azn_attrlist_get_entry_string_value(permInfo, attribute, i, &value) != 0) return 0;
        const char* colon = value != nullptr ? std::strchr(value, ':') : nullptr;
        // Headers passed to `set` before the bad value stay set.
        if (colon == nullptr) {
            azn_release_string(&value);
            KV_SVC_MSG(trv_svc_handle, wwa_s_azn, svc_c_sev_error, QNFWA1952E);
            return kBadHeader;
        }
        // The first colon splits the entry and blanks after it are dropped: "X-Path:  a:b" gives
        // the name "X-Path" and the value "a:b".
        const std::string name(value, static_cast<size_t>(colon - value));
        const char* text = colon + 1;
        while (*text == ' ' || *text == '\t') ++text;
        set(name.c_str(), text);
        azn_release_string(&value);
    }
}

// The number of entries of [authentication-levels].
uint32_t authentication_level_count() { return kxcfg.authentication_levels_stanza.count; }

// Step 1: the dynamic-URL object of the request, when a rule names one.
bool dynamic_object(Junction* junction, HTTPRequest* request, CallLists& lists, unsigned long* status) {
    std::string url;
    // Objects on a virtual host junction start with its object space name, so map patterns for
    // them have to include it.
    if (junction->isVirtualHost()) url = junction->objectSpaceName();
    url += request->url.decodedPath();
    if (request->url.hasDecodedQuery()) {
        url += '?';
        url += request->url.decodedQuery();
    }
    char* decodedBody = nullptr;
    size_t decodedLength = 0;
    uint8_t known = 0;
    const uint64_t length = request->getContentLength(&known);
    (void)known;
    // A chunked body has no length to announce, so it is asked about separately. When this block
    // is skipped, decodedBody stays null and the URL alone is matched.
    if (kxcfg.server_suppress_dynurl_parsing_of_posts == 0 && request->method.str() == "POST" &&
        (length > 0 || request->body.isChunked() != 0)) {
        const char* data = nullptr;
        size_t peeked = 0;
        uint8_t complete = 0;
        *status = request->body.peekDechunkedBody(&data, &peeked, &complete);
        if (*status != 0) return false;
        // A rule could depend on the part not yet read, so an incomplete body is refused unless
        // the configuration accepts matching on its beginning.
        if (complete == 0 && kxcfg.server_dynurl_allow_large_posts == 0) {
            KV_SVC_MSG(trv_svc_handle, wwa_s_azn, svc_c_sev_warning, QNFWA1100W);
            *status = QNFWA1100W;
            return false;
        }
        // Only the first line counts, up to a NUL, CR or LF: "a=1", LF, "b=2" is matched as "a=1".
        size_t end = 0;
        while (end < peeked && data[end] != '\0' && data[end] != '\r' && data[end] != '\n') ++end;
        const std::string firstLine(data != nullptr ? data : "", end);
        decodedBody = uridecode_full(firstLine.c_str(), kxcfg.utf8_qstring_option, 0, 1, &decodedLength);
        if (decodedBody == nullptr) {
            KV_SVC_MSG(trv_svc_handle, wwa_s_azn, svc_c_sev_error, QNFWA1115E);
            *status = kBadRequest;
            return false;
        }
    }
    unsigned long st = 0;
    dynurl_object_resolve(request->method.str().c_str(), url.c_str(), decodedBody, decodedLength,
                          &lists.dynamicObject, &st);
    // The resolver built its own match string, so the decoded body is no longer needed. Finding no
    // rule is no failure: dynamicObject stays null and the caller keeps the original object name.
    std::free(decodedBody);
    return true;
}

bool icap_configured() {
    return ICAPServerTable::theTable_ != nullptr && ICAPServerTable::theTable_->entryCount() > 0;
}

bool transformation_configured() {
    return HTTPTransformationEngine::theEngine_ != nullptr && HTTPTransformationEngine::theEngine_->ruleCount() > 0;
}

}  // namespace

void reqauthz_attrlist_cleanup(azn_attrlist_h_t* list) {
    if (list != nullptr && *list != 0) azn_attrlist_delete(list);
}

void insertRuleFailureHdr(HTTPRequest* request, const char* reason) {
    request->headers.put("DV_AZN_FAILURE", reason);
    KV_SVC_MSG(trv_svc_handle, wwa_s_azn, svc_c_sev_notice, QNFWA1109I);
}

// Adds the headers that the decision attached to an allowed request. If the names cannot be
// counted, the lookup is still tried.
unsigned long updateHTTPRequest(azn_attrlist_h_t permInfo, HTTPRequest* request) {
    // Most decisions add nothing to the permission information: a list
    // without names has no headers to look up.
    if (unsigned names = 0; azn_attrlist_get_num_names(permInfo, &names) == 0 && names == 0) return 0;
    return apply_headers(permInfo, "HTTP_REQUEST_HEADERS",
                         [&](const char* name, const char* value) { request->headers.put(name, value); });
}

// Builds the response that a refusing decision may carry. 0 means there was no usable
// HTTP_RESPONSE_CODE and the caller keeps its own status, kResponseGenerated means the response is
// ready, and anything else is a failure that replaces the status.
unsigned long prepareHTTPResponse(azn_attrlist_h_t permInfo, h_s_t* h, HTTPRequest* request, HTTPResponse* response) {
    unsigned long code = 0;
    if (!read_unsigned(permInfo, "HTTP_RESPONSE_CODE", &code)) return 0;
    response->statusCode = static_cast<uint32_t>(code);
    const unsigned long st = apply_headers(permInfo, "HTTP_RESPONSE_HEADERS", [&](const char* name, const char* value) {
        response->headers.put(name, value);
    });
    if (st != 0) return st;
    azn_string_t body = nullptr;
    if (azn_attrlist_get_entry_string_value(permInfo, "HTTP_RESPONSE_BODY", 0, &body) != 0 || body == nullptr) {
        // An earlier body is dropped and the length set to 0, so that the response does not carry
        // content from before the decision.
        response->clearMessageBody();
        response->headers.put("content-length", "0");
    } else {
        const size_t length = std::strlen(body);
        // The stream owns the string and frees it as the runtime would.
        response->setMessageBody(new BufferInStream(body, length, true), true);
        response->headers.put("content-length", static_cast<uint64_t>(length));
    }
    unsigned long save = 0;
    if (!read_unsigned(permInfo, "SAVE_POST_AUTH_REQ", &save) || save != 1) return kResponseGenerated;
    // The request is kept only when the attribute is exactly 1, as number or text; a failure here
    // replaces the "response generated" result.
    const unsigned long kept = authn_keep_request_for_login(h, request, response);
    return kept != 0 ? kept : kResponseGenerated;
}

// The result alone says whether access is granted, as the status can be nonzero on success, for
// instance QNFWA1109I for a forwarded rule reason. stepupLevel is read as input to the decision
// and written back only when a step-up is required.
bool requestAuthorize(h_s_t* h, tarv_client_ident_s_t* ident, Junction* junction, HTTPRequest* request,
                      HTTPResponse* response, ResourceInfo*, const char* objectName, uint32_t permission,
                      uint32_t* stepupLevel, uint32_t* aclFlags, unsigned long* status) {
    *status = 0;
    CallLists lists;
    const char* object = objectName;

    // The check takes no lock and spares servers without rules the work of building the URL and
    // peeking at the body.
    if (junction != nullptr && dynurl_enabled() != 0) {
        if (!dynamic_object(junction, request, lists, status)) return false;
        if (lists.dynamicObject != nullptr) object = lists.dynamicObject;
    }

    // The target URL and the decision information go into the same list, which both decisions
    // below are given.
    kxaznrule_add_target_url(ident, request, &lists.appContext, status);
    if (*status != 0) return false;
    *status = prepare_azn_decision_info(request, h, &lists.appContext);
    if (*status != 0) return false;
    if (azn_attrlist_create(&lists.permInfo) != 0) return false;

    // Decides where a rule's reason goes: with the flag, into a request header for the junction if
    // access is allowed; without it, into h->failure_reason if access is refused.
    const int forward = junction != nullptr && (junction->flags() & JCT_FLAG_FORWARD_RULE_REASON) != 0 ? 1 : 0;
    unsigned stepup = stepupLevel != nullptr ? *stepupLevel : 0;
    unsigned flags = 0;
    unsigned long decisionStatus = 0;
    bool allowed = acl_check_path(ident, object, permission, &stepup, &flags, lists.appContext, lists.permInfo,
                                  &lists.ruleReason, forward, status, &decisionStatus) != 0;
    if (!allowed) {
        // The decision may want request data for its rules: serve it and
        // decide once more (never a third time).
        unsigned long ruleStatus = 0;
        kxaznrule_add_rules_data(h, request, lists.permInfo, &lists.appContext, &ruleStatus);
        // A 0 here means that no data was asked for, so the refusal's own status must survive.
        if (ruleStatus != 0) *status = ruleStatus;
        if (*status == QNFWA1107I) {
            // The second decision gets a fresh list, since the old one still holds the first
            // decision's requests and failure reason, which the code below would read as current.
            reqauthz_attrlist_cleanup(&lists.permInfo);
            if (azn_attrlist_create(&lists.permInfo) != 0) return false;
            if (lists.ruleReason != nullptr) azn_release_string(&lists.ruleReason);
            allowed = acl_check_path(ident, object, permission, &stepup, &flags, lists.appContext, lists.permInfo,
                                     &lists.ruleReason, forward, status, &decisionStatus) != 0;
        }
    }
    reqauthz_attrlist_cleanup(&lists.appContext);
    if (aclFlags != nullptr) *aclFlags = flags;

    if (allowed) {
        if (lists.ruleReason != nullptr && forward != 0) {
            insertRuleFailureHdr(request, lists.ruleReason);
            *status = QNFWA1109I;
        }
        const unsigned long st = updateHTTPRequest(lists.permInfo, request);
        if (st != 0) *status = st;
    } else {
        if (lists.ruleReason != nullptr && forward == 0) h->failure_reason = hstrdup(h, lists.ruleReason);
        switch (*status) {
            case AZN_MINOR_STEPUP_REQUIRED:
                // Valid step-up levels run from 1 to the count minus 1: with 3 configured levels,
                // 1 and 2 pass, while 0 and 3 are turned into an invalid level.
                if (stepup == 0 || stepup >= authentication_level_count()) *status = AZN_MINOR_INVALID_AUTH_LEVEL;
                break;
            case AZN_MINOR_INSUFFICIENT_QOP: *status = kPrivacyRequired; break;
            // The redirect status from kxaznrule_add_rules_data and QNFWA2252E pass unchanged;
            // refusals not named in this switch, absent rule data among them, become kForbidden.
            case QNFWA1106I:
            case QNFWA2252E: break;
            default: *status = kForbidden;
        }
        // This runs after the mapping, so a response supplied by the decision overrides the mapped
        // status, even that of a step-up.
        if (response != nullptr) {
            const unsigned long st = prepareHTTPResponse(lists.permInfo, h, request, response);
            if (st != 0) *status = st;
        }
    }

    if (*status != kResponseGenerated) {
        if (!allowed) {
            if (*status == AZN_MINOR_STEPUP_REQUIRED) {
                h->stepup_level = static_cast<uint16_t>(stepup);
                if (stepupLevel != nullptr) *stepupLevel = stepup;
                // A user who has not logged in has no level to raise, so the step-up becomes a
                // plain refusal.
                if (h->user_name != nullptr && std::strcmp(h->user_name, "unauthenticated") == 0) {
                    *status = kForbidden;
                }
            }
            // While a reauthentication is under way it is not asked for again, unless the
            // configuration allows it at any level.
            const bool reauthPending = h->reauth_in_progress != 0 && kxcfg.reauthentication_reauth_at_any_level == 0;
            if ((flags & ACL_FLAG_REAUTH) != 0 && !reauthPending) {
                unsigned long failReason = 0;
                const bool reauthReason =
                    azn_attrlist_get_entry_ulong_value(lists.permInfo, azn_perminfo_fail_reason, 0, &failReason) == 0 &&
                    failReason == azn_perminfo_fail_reason_reauth;
                // Either sign is enough: the minor code of the decision status or the failure
                // reason in the permission information.
                if (azn_error_minor(decisionStatus) == AZN_MINOR_REAUTHENTICATE || reauthReason) {
                    *status = kReauthenticate;
                }
            }
        } else if ((flags & ACL_FLAG_REAUTH) != 0 && h->auth_type_this_request == 0) {
            *status = kReauthenticate;
            // The policy grants access but demands a login made during this very request, so the
            // grant is withdrawn when there was none.
            allowed = false;
        }
    }

    // Allowed and refused requests both get here, which is why permInfo is kept until now, while
    // the early returns above leave h->pop_attrs untouched.
    if (icap_configured()) h->pop_attrs.populate(lists.permInfo, KXPOPAttrs::ICAP);
    if (transformation_configured()) h->pop_attrs.populate(lists.permInfo, KXPOPAttrs::HTTP_TRANSFORMATION);
    return allowed;
}
