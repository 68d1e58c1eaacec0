// The target URL for the dynamic decision-information service and the rule
// data a refusing decision asks for.
#include <cstring>
#include <string>
#include <string_view>

#include "azn/azn_decision_info.h"
#include "azn_request_data.h"
#include "http/http_request.h"
#include "http/server/h_s_t.h"
#include "kv/kv_svc.h"
#include "server/config/kx_config.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"

namespace {

// A name in the decision's data request starts with one of these prefixes, and the rest of it is
// the header or argument to fetch. The full name stays the container: "DVKX_hd_host" reads the
// header "host" and adds its value under "DVKX_hd_host".
constexpr std::string_view kHeaderData = "DVKX_hd_";
constexpr std::string_view kQueryData = "DVKX_qs_";
constexpr std::string_view kBodyData = "DVKX_pb_";

// The value wrapped in an element named after its container, with the XML
// special characters escaped (unless unquoted XML is allowed and the value
// is XML already).
unsigned long quote_and_add(azn_attrlist_h_t* list, const std::string& container, std::string_view value) {
    std::string text;
    // Only the first character decides whether the value passes as XML, so a value with a blank
    // before its "<" is still escaped and wrapped.
    if (kxcfg.server_azn_rule_allow_unquoted_xml != 0 && !value.empty() && value[0] == '<') {
        text.assign(value);
    } else {
        // The 5 covers the characters "<", ">", "</" and ">" around the two names. Escapes can
        // push the text past this size, which costs another allocation and nothing else.
        text.reserve(value.size() + 2 * container.size() + 5);
        text += '<';
        text += container;
        text += '>';
        // For the container "DVKX_qs_x" the value a<b becomes <DVKX_qs_x>a&lt;b</DVKX_qs_x>.
        for (char c : value) {
            switch (c) {
                case '"': text += "&quot;"; break;
                case '&': text += "&amp;"; break;
                case '\'': text += "&apos;"; break;
                case '<': text += "&lt;"; break;
                case '>': text += "&gt;"; break;
                default: text += c;
            }
        }
        text += "</";
        text += container;
        text += '>';
    }
    return kxazn::add_entry(list, container.c_str(), text.c_str());
}

// Every value of the argument, quoted; 0x38cf0454 when it has none.
unsigned long add_argument(azn_attrlist_h_t* list, const std::string& container, HTTPPostArgsSet& args,
                           const std::string& name) {
    const int32_t count = args.getNumValues(name.c_str());
    if (count <= 0) return QNFWA1108I;
    for (int32_t i = 0; i < count; ++i) {
        const char* value = args.get(name.c_str(), i);
        // A null value is added as an empty element, so the decision still sees that the argument
        // was given. Entries added before a failure stay in the list.
        const unsigned long st = quote_and_add(list, container, value != nullptr ? value : "");
        if (st != 0) return st;
    }
    return 0;
}

// The state of one call: what was parsed already.
struct RuleDataCall {
    // The request and the list are borrowed and must outlive the call. One RuleDataCall serves the
    // whole loop of kxaznrule_add_rules_data, so several query or form arguments cost one parse
    // each of query and body.
    HTTPRequest* request;
    azn_attrlist_h_t* appContext;
    bool queryParsed = false;
    HTTPPostArgsSet query{1, 1};
    bool bodyParsed = false;
    HTTPPostArgsSet body{1, 1};

    unsigned long header(const std::string& container, const std::string& name) {
        const char* value = request->headers.get(name.c_str());
        // A missing header gives QNFWA1108I, which ends the loop in the caller; a header that is
        // present but empty is added as an empty element.
        if (value == nullptr) return QNFWA1108I;
        return quote_and_add(appContext, container, value);
    }

    unsigned long queryArg(const std::string& container, const std::string& name) {
        if (!queryParsed) {
            const std::string& text = request->url.origQuery();
            const unsigned long st = kxazn::parse_form(text.data(), text.size(), false,
                                                       kxcfg.server_azn_rule_allow_malformed_args != 0, &query);
            if (st != 0) return st;
            // Set only after a successful parse, so that a half-filled argument set is never taken
            // for a complete one.
            queryParsed = true;
        }
        return add_argument(appContext, container, query, name);
    }

    unsigned long bodyArg(const std::string& container, const std::string& name) {
        // A parsed body has already passed the method, type and size checks below, so later
        // arguments go straight to the lookup.
        if (bodyParsed) return add_argument(appContext, container, body, name);
        if (request->method.str() != "POST") return QNFWA1108I;
        const char* type = request->headers.get("content-type");
        if (type == nullptr || std::strcmp(type, "application/x-www-form-urlencoded") != 0) return QNFWA1108I;
        const char* data = nullptr;
        size_t length = 0;
        bool whole = false;
        unsigned long st = kxazn::peek_body(request, &data, &length, &whole);
        if (st != 0) return st;
        // A body that is not wholly at hand is refused, because an argument could be missing from
        // the part that was read. With large posts allowed, the partial text is used and
        // parse_form is told so through !whole.
        if (!whole && kxcfg.server_azn_rule_allow_large_posts == 0) {
            KV_SVC_MSG(trv_svc_handle, wwa_s_azn, svc_c_sev_warning, QNFWA1100W);
            return QNFWA1100W;
        }
        const bool malformedOk = kxcfg.server_azn_rule_allow_malformed_args != 0;
        // When malformed arguments are allowed, the text ends at the first CR, LF or NUL:
        // "a=1&b=2", CR, LF, "x" keeps its first 7 bytes.
        if (malformedOk && data != nullptr) {
            for (size_t i = 0; i < length; ++i) {
                if (data[i] == '\r' || data[i] == '\n' || data[i] == '\0') {
                    length = i;
                    break;
                }
            }
        }
        // The name "*" asks for the body text as one value, without splitting it into arguments.
        // It leaves bodyParsed unset, since nothing was parsed into the set.
        if (name == "*") return quote_and_add(appContext, container, std::string_view(data != nullptr ? data : "", length));
        st = kxazn::parse_form(data != nullptr ? data : "", length, !whole, malformedOk, &body);
        if (st != 0) return st;
        bodyParsed = true;
        return add_argument(appContext, container, body, name);
    }
};

bool starts_with(const std::string& text, std::string_view prefix) {
    return text.size() >= prefix.size() && std::string_view(text).substr(0, prefix.size()) == prefix;
}

}  // namespace

// Builds the URL from scheme, host and raw URL and adds it to appContext. Without the dynamic
// decision-information service it adds nothing and reports 0; requestAuthorize gives up the
// request on any other status than 0.
void kxaznrule_add_target_url(const tarv_client_ident_s_t* ident, HTTPRequest* request,
                              azn_attrlist_h_t* appContext, unsigned long* status) {
    *status = 0;
    if (!dyn_adi_loaded()) return;
    // Remembered so that a failure deletes only a list begun here, never one the caller already
    // had.
    const bool created = *appContext == 0;
    std::string url = ident != nullptr && ident->kind != TARV_CLIENT_TCP ? "https://" : "http://";
    const char* host = request->headers.get("host");
    // A missing or empty Host header falls back to the configured host name; with neither there is
    // no URL to build.
    if (host == nullptr || *host == '\0') host = kxcfg.server_web_host_name;
    if (host == nullptr || *host == '\0') {
        KV_SVC_MSG(trv_svc_handle, wwa_s_azn, svc_c_sev_error, QNFWA1110E);
        *status = QNFWA1110E;
        return;
    }
    url += host;
    url += request->url.rawUrl();
    *status = kxazn::add_entry(appContext, azn_dynadi_target_url, url.c_str());
    if (*status != 0 && created && *appContext != 0) azn_attrlist_delete(appContext);
}

// The status tells requestAuthorize what to do: QNFWA1107I means data was gathered and the
// decision is worth repeating, QNFWA1106I that a redirect was stored in h, and 0 that the refusal
// asked for nothing. Other values are failures.
void kxaznrule_add_rules_data(h_s_t* h, HTTPRequest* request, azn_attrlist_h_t permInfo,
                              azn_attrlist_h_t* appContext, unsigned long* status) {
    *status = 0;
    azn_string_t redirect = nullptr;
    // A redirect wins over requests for data: when one is present, none of the names below are
    // looked at.
    if (azn_attrlist_get_entry_string_value(permInfo, azn_perminfo_dynadi_redirect_url, 0, &redirect) == 0 &&
        redirect != nullptr) {
        // The copy is taken before the release, because the runtime's string must not be used
        // after it.
        h->rule_redirect_url = hstrdup(h, redirect);
        azn_release_string(&redirect);
        *status = QNFWA1106I;
        return;
    }
    unsigned int count = 0;
    if (azn_attrlist_name_get_num(permInfo, azn_perminfo_rules_adi_request, &count) != 0 || count == 0) return;
    RuleDataCall call{request, appContext};
    // The first failing item ends the loop, so its status is the one the caller gets.
    for (unsigned int i = 0; i < count && *status == 0; ++i) {
        azn_string_t value = nullptr;
        if (azn_attrlist_get_entry_string_value(permInfo, azn_perminfo_rules_adi_request, i, &value) != 0) break;
        const std::string container = value != nullptr ? value : "";
        azn_release_string(&value);
        // The prefix is 8 characters long, so "DVKX_hd_host" leaves "host". A name with none of
        // the three prefixes is passed over and the status stays 0.
        if (starts_with(container, kHeaderData)) {
            *status = call.header(container, container.substr(kHeaderData.size()));
        } else if (starts_with(container, kQueryData)) {
            *status = call.queryArg(container, container.substr(kQueryData.size()));
        } else if (starts_with(container, kBodyData)) {
            *status = call.bodyArg(container, container.substr(kBodyData.size()));
        }
    }
    // The status is kept after the message, so absent data does not lead to a second decision.
    if (*status == QNFWA1108I) KV_SVC_MSG(trv_svc_handle, wwa_s_azn, svc_c_sev_notice, QNFWA1108I);
    if (*status == 0) *status = QNFWA1107I;
}
