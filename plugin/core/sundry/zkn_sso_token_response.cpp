// The cross-domain token answer: the "sso-create" mechanism of the
// authentication framework, then a redirect or a self-posting form.
#include "zkn/zkn_sso_token_response.h"

#include <string.h>

#include <string>
#include <vector>

#include "kv/kv_msg.h"
#include "kv/kv_pam.h"
#include "kv/kv_svc.h"
#include "model/zkn_proxy_response.h"
#include "model/zkn_proxy_transaction.h"
#include "pic_msgs.h"
#include "zkn/module/zkn_form_redirect.h"

namespace {

enum { kSvcModule = 6 };

constexpr char kRedirectURL[] = "cdsso-redirect-url";
constexpr char kToken[] = "cdsso-token";
constexpr char kReferer[] = "cdsso-referer";

std::string errorText(unsigned long status) {
    char buffer[KV_MSG_ERROR_TEXT_SIZE] = {};
    int result = 0;
    kv_error_inq_text(status, reinterpret_cast<unsigned char*>(buffer), &result);
    return buffer;
}

uint32_t map_pam_status(int code) {
    if (code == KV_PAM_SUCCESS) return 0;
    if (code == KV_PAM_BUF_ERR) return DVZIC0012E;
    unsigned long framework = 0x13212065UL;
    if (code == KV_PAM_SERVICE_ERR || code == KV_PAM_SYSTEM_ERR || code == KV_PAM_NO_MODULE_DATA ||
        code == KV_PAM_BAD_ITEM)
        framework = 0x13212064UL;
    else if (code == KV_PAM_MODULE_UNKNOWN)
        framework = 0x13212068UL;
    KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_error, DVZIC0023E, errorText(framework).c_str(), framework);
    return DVZIC0022E;
}

std::string text(const ZKNStringRef& ref) {
    return ref.getData() != nullptr && ref.getLen() > 0 ? std::string(ref.getData(), static_cast<size_t>(ref.getLen()))
                                                        : std::string();
}

/* "name=value" with leading blanks skipped: the name to the first "=". */
void splitArgument(const std::string& argument, std::string* name, std::string* value) {
    const size_t start = argument.find_first_not_of(" \t");
    const std::string rest = start == std::string::npos ? std::string() : argument.substr(start);
    const size_t eq = rest.find('=');
    *name = rest.substr(0, eq);
    *value = eq == std::string::npos ? std::string() : rest.substr(eq + 1);
}

bool blank(const std::string& s) { return s.find_first_not_of(" \t") == std::string::npos; }

/* The URL without the arguments named like the referer, the token or the
 * marker (their order kept). */
std::string cleanURL(const std::string& url, const std::vector<std::string>& names) {
    const size_t question = url.find('?');
    if (question == std::string::npos) return url;
    const std::string query = url.substr(question + 1);
    std::string kept;
    bool removed = false;
    size_t start = 0;
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        const std::string argument = query.substr(start, end - start);
        const std::string name = argument.substr(0, argument.find('='));
        bool drop = false;
        for (const std::string& n : names) drop = drop || (!n.empty() && n == name);
        if (drop) {
            removed = true;
        } else if (!argument.empty()) {
            if (!kept.empty()) kept += '&';
            kept += argument;
        }
        start = end + 1;
    }
    if (!removed) return url;
    return url.substr(0, question) + (kept.empty() ? "" : "?" + kept);
}

uint32_t runMechanism(void* authInfo, std::string* url, std::string* token, std::string* referer, bool* plain) {
    ytpam_mech_t* mechanism = nullptr;
    unsigned long selected = 0;
    ytpam_mech_select("sso-create", &mechanism, &selected);
    kv_pam_handle_t* handle = nullptr;
    int rc = kv_pam_start(mechanism, nullptr, nullptr, &handle);
    if (rc != KV_PAM_SUCCESS) return map_pam_status(rc);
    struct End {
        kv_pam_handle_t* handle;
        ~End() { kv_pam_end(handle, 0); }
    } end{handle};
    rc = kv_pam_set_item(handle, KV_PAM_MECHANISM, "sso-create");
    if (rc == KV_PAM_SUCCESS) rc = kv_pam_set_data(handle, YT_AUTH_INFO, authInfo, nullptr);
    if (rc != KV_PAM_SUCCESS) return map_pam_status(rc);
    const int authenticated = kv_pam_authenticate(handle, 0);
    if (authenticated != KV_PAM_SUCCESS && authenticated != KV_PAM_SERVICE_ERR) return map_pam_status(authenticated);

    const void* identity = nullptr;
    if (authenticated == KV_PAM_SUCCESS &&
        (kv_pam_get_data(handle, YT_IDENT_INFO, &identity) != KV_PAM_SUCCESS || identity == nullptr ||
         static_cast<const yt_identity_t*>(identity)->attrs.pairs == nullptr))
        return DVZIC0053E;
    const void* reported = nullptr;
    rc = kv_pam_get_data(handle, YT_STATUS, &reported);
    if (rc != KV_PAM_SUCCESS && !(rc == KV_PAM_NO_MODULE_DATA && authenticated == KV_PAM_SUCCESS))
        return map_pam_status(rc);
    // The status travels in the pointer itself.
    const auto status = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(reported));
    if (authenticated == KV_PAM_SERVICE_ERR) return status != 0 ? status : DVZIC0053E;
    if (status != 0) return status;

    const yt_ident_attrs_t& attrs = static_cast<const yt_identity_t*>(identity)->attrs;
    std::vector<std::pair<std::string, std::string>> pairs;
    for (uint32_t i = 0; i < attrs.count; ++i)
        if (attrs.pairs[i].name != nullptr)
            pairs.emplace_back(attrs.pairs[i].name, attrs.pairs[i].value != nullptr ? attrs.pairs[i].value : "");
    if (pairs.size() == 1) {
        if (pairs[0].first != kRedirectURL || pairs[0].second.empty()) return DVZIC0053E;
        *url = pairs[0].second;
        *plain = true;
        return 0;
    }
    if (pairs.size() != 3) return DVZIC0053E;
    bool seenURL = false, seenToken = false, seenReferer = false;
    for (const auto& [name, value] : pairs) {
        bool* seen = name == kRedirectURL ? &seenURL : name == kToken ? &seenToken : name == kReferer ? &seenReferer
                                                                                                      : nullptr;
        if (seen == nullptr || *seen || value.empty()) return DVZIC0053E;
        *seen = true;
        (name == kRedirectURL ? *url : name == kToken ? *token : *referer) = value;
    }
    *plain = false;
    return 0;
}

}  // namespace

uint32_t zkn_cdsso_canonicalize_key_name(const ZKNString& prefix, const ZKNString& domain, ZKNString* out) {
    const char* d = domain.getData() != nullptr ? domain.getData() : "";
    int length = domain.getLen();
    while (length > 0 && *d == '.') {
        ++d;
        --length;
    }
    out->clear();
    if (!out->append(prefix.getData() != nullptr ? prefix.getData() : "", prefix.getLen()) || !out->append(':') ||
        (length > 0 && !out->append(d, length)))
        return DVZIC0012E;
    return 0;
}

uint32_t zkn_create_sso_token_response(void* authInfo, ZKNProxyTransaction* transaction, int formThreshold,
                                       const ZKNProxyi18nMacroFile* formPage, const ZKNStringRef& markerName,
                                       const ZKNStringRef& logName1, const ZKNStringRef& logName2) {
    if (transaction == nullptr || transaction->response() == nullptr) return DVZIC0053E;
    std::string url, token, referer;
    bool plain = false;
    uint32_t status = runMechanism(authInfo, &url, &token, &referer, &plain);
    if (status != 0) return status;

    const std::string marker = text(markerName);
    const std::string log1 = text(logName1), log2 = text(logName2);
    std::string tokenName, tokenValue, refererName, refererValue;
    if (!plain) {
        splitArgument(token, &tokenName, &tokenValue);
        splitArgument(referer, &refererName, &refererValue);
        url = cleanURL(url, {refererName, tokenName, marker});
    }
    ZKNProxyResponse* response = transaction->response();
    const size_t length = url.size() + token.size() + referer.size() + 2;
    if (!plain && formThreshold != -1 && formPage != nullptr && length >= static_cast<size_t>(formThreshold)) {
        if (blank(token) || blank(referer)) return DVZIC0002E;
        const std::string action = url + (url.find('?') == std::string::npos ? "?" : "&") + marker + "=1";
        ZKNFormRedirect form(ZKNStringRef(action.c_str(), static_cast<int>(action.size())), formPage,
                             transaction->cachingAllocator());
        status = form.addField(ZKNStringRef(refererName.c_str(), static_cast<int>(refererName.size())),
                               ZKNStringRef(refererValue.c_str(), static_cast<int>(refererValue.size())));
        if (status == 0)
            status = form.addField(ZKNStringRef(tokenName.c_str(), static_cast<int>(tokenName.size())),
                                   ZKNStringRef(tokenValue.c_str(), static_cast<int>(tokenValue.size())));
        if (status == 0) status = form.send(transaction);
    } else {
        if (!plain) url += (url.find('?') == std::string::npos ? "?" : "&") + referer + "&" + token;
        const unsigned long set = response->setHeader(ZKNStringRef("Location"),
                                                      ZKNStringRefT<char>(url.c_str(), static_cast<int>(url.size())));
        if (set != 0) {
            // The URL carries the token: the message names the header only.
            KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_error, DVZIC0773E, log1.c_str(), log2.c_str(), 8,
                       "Location", 3, "...", errorText(set).c_str(), static_cast<unsigned>(set));
            status = static_cast<uint32_t>(set);
        } else {
            const unsigned long coded = response->setCode(302);
            if (coded != 0) {
                KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_error, DVZIC0774E, log1.c_str(), log2.c_str(),
                           302, errorText(coded).c_str(), static_cast<unsigned>(coded));
                status = static_cast<uint32_t>(coded);
            }
        }
    }
    if (!tokenValue.empty()) memset(tokenValue.data(), 0, tokenValue.size());
    if (!token.empty()) memset(token.data(), 0, token.size());
    if (status == 0) transaction->setAnswerCode(zkn_send_rsp_to_client);
    return status;
}
