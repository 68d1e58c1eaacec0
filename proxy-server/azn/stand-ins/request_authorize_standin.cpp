// Stand-in of request authorization until the authorization subsystem
// lands: one decision of the authorization runtime on the request's
// credential, with the object name and permission letter the proxy uses,
// and the policy flags read from the decision's permission information. No
// dynamic URLs, decision information, rules data or step-up: a server
// without those configured decides the same. Nothing authenticates during a
// request yet, so a policy asking for reauthentication always refuses.
#include <strings.h>

#include <cstring>
#include <string>

#include "azn.h"
#include "azn/request_authorize.h"
#include "http/server/tarv_client_ident.h"
#include "server/config/kx_config.h"
#include "wwa_msgs.h"

namespace {

constexpr unsigned long kForbidden = QNFWA1063E;
constexpr unsigned long kPrivacyRequired = QNFWA1076E;
constexpr unsigned long kReauthenticate = QNFWA1103I;

const char* permission_letter(uint32_t permission) {
    switch (permission) {
        case ACL_PERM_READ: return "r";
        case ACL_PERM_MODIFY: return "m";
        case ACL_PERM_EXECUTE: return "x";
        case ACL_PERM_LIST: return "l";
        case ACL_PERM_DELETE: return "d";
        case ACL_PERM_CONTROL: return "c";
        case ACL_PERM_SERVER: return "s";
        default: return nullptr;
    }
}

// The string attribute's value (case-insensitive compare), or false.
bool string_is(azn_attrlist_h_t list, const char* name, const char* value) {
    azn_string_t text = nullptr;
    if (azn_attrlist_get_entry_string_value(list, name, 0, &text) != AZN_S_COMPLETE) return false;
    const bool match = value == nullptr || (text != nullptr && strcasecmp(text, value) == 0);
    azn_release_string(&text);
    return match;
}

uint32_t policy_flags(azn_attrlist_h_t info) {
    uint32_t flags = 0;
    if (string_is(info, "reauth", nullptr)) flags |= ACL_FLAG_REAUTH;
    if (string_is(info, "audithttp", "no")) flags |= ACL_FLAG_NO_AUDIT;
    if (string_is(info, "document-cache-control", "public")) flags |= ACL_FLAG_CACHE_PUBLIC;
    if (string_is(info, "document-cache-control", "no-cache")) flags |= ACL_FLAG_CACHE_NO_CACHE;
    if (string_is(info, "document-compression", "no")) flags |= ACL_FLAG_NO_COMPRESSION;
    if (string_is(info, "request-buffer-control", "bypass") ||
        string_is(info, "request-buffer-control", "streaming")) {
        flags |= ACL_FLAG_REQUEST_STREAMING;
    }
    if (string_is(info, "response-buffer-control", "bypass") ||
        string_is(info, "response-buffer-control", "streaming")) {
        flags |= ACL_FLAG_RESPONSE_STREAMING;
    }
    if (string_is(info, "preserve-inactivity-time", nullptr)) flags |= ACL_FLAG_PRESERVE_INACTIVITY;
    return flags;
}

}  // namespace

bool object_name_validate(const std::string& text, std::string* name) {
    name->clear();
    if (text.empty() || text[0] != '/') return false;
    std::string out = "/";
    for (size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') return false;
        if (c == '/') {
            // Blanks dropped after a separator do not separate two of them.
            if (out.back() == '/') return false;
            if (text[i - 1] == ' ' || text[i - 1] == '\t') out.pop_back();
            out += '/';
        } else if (c == ' ' || c == '\t') {
            if (out.back() != '/') out += ' ';
        } else {
            out += c;
        }
    }
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    *name = std::move(out);
    return true;
}

bool acl_object_name(const char* path, std::string* name) {
    const char* p = path != nullptr ? path : "";
    if (std::strncmp(p, "./", 2) == 0) p += 2;
    else if (*p == '.') p += 1;
    else if (*p == '/') p += 1;
    std::string text = "/Vortane";
    const char* server = kxcfg.server_server_name;
    if (server != nullptr && *server != '\0') {
        text += '/';
        text += server;
    }
    if (*p != '\0') {
        if (text.back() != '/') text += '/';
        if (*p == '/' && p[1] != '\0') ++p;
        text += p;
    }
    return object_name_validate(text, name);
}

bool requestAuthorize(h_s_t*, tarv_client_ident_s_t* ident, Junction*, HTTPRequest*, HTTPResponse*,
                      ResourceInfo*, const char* objectName, uint32_t permission, uint32_t*,
                      uint32_t* aclFlags, unsigned long* status) {
    *status = 0;
    if (aclFlags != nullptr) *aclFlags = 0;
    const char* letter = permission_letter(permission);
    if (ident == nullptr || objectName == nullptr || letter == nullptr) {
        *status = kForbidden;
        return false;
    }
    std::string object;
    if (!acl_object_name(objectName, &object)) {
        *status = kForbidden;
        return false;
    }
    azn_attrlist_h_t info = 0;
    int permitted = AZN_C_NOT_PERMITTED;
    const azn_status_t decided =
        azn_decision_access_allowed_ext(ident->creds, object.c_str(), letter, 0, &permitted, &info);
    bool allowed = decided == AZN_S_COMPLETE && permitted == AZN_C_PERMITTED;
    if (allowed) {
        // The policy's quality of protection against the connection's:
        // 0 for plain clients, 2 (privacy) for TLS clients.
        unsigned long qop = 0;
        const unsigned long level = ident->kind == TARV_CLIENT_SSL || ident->protection == 2 ? 2 : 0;
        if (azn_attrlist_get_entry_ulong_value(info, azn_perminfo_qop_ulong, 0, &qop) == AZN_S_COMPLETE &&
            qop > level) {
            allowed = false;
            *status = kPrivacyRequired;
        } else {
            const uint32_t flags = policy_flags(info);
            if (aclFlags != nullptr) *aclFlags = flags;
            // The policy wants a fresh login for every access, and no
            // authentication took place during this request.
            if ((flags & ACL_FLAG_REAUTH) != 0) {
                allowed = false;
                *status = kReauthenticate;
            }
        }
    } else {
        *status = kForbidden;
    }
    if (info != 0) azn_attrlist_delete(&info);
    return allowed;
}
