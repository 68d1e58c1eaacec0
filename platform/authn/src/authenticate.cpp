// ytauthn_authenticate3: the built-in mechanisms "password" (the store's
// users, through the authorization runtime), "unauthenticated" and
// "kerberosv5" (MIT GSS-API), and the modules of the table, whose identity
// becomes a credential.
#include <cstdint>
#include <cstring>
#include <string>

#include "credential_builder.h"
#include "framework.h"
#include "kerberos.h"
#include "ias_msgs.h"
#include "status_map.h"

namespace kvauthn {
namespace {

constexpr const char* kCredExtAttr = "cred-ext-attr";

// One module call on a fresh handle: items 30 (and 31), the connection
// record, pam_sm_authenticate. The answer is the published status (else the
// module code's); the identity is copied out when there is one.
unsigned long callModule(const ytpam_mech* mech, const char* method, ytauthn_authn_info_t* info, Identity& identity,
                         bool& hasIdentity) {
    hasIdentity = false;
    kv_pam_handle_t* handle = nullptr;
    if (kv_pam_start(mech, nullptr, nullptr, &handle) != KV_PAM_SUCCESS) return QNFIA0111E;
    kv_pam_set_item(handle, KV_PAM_MECHANISM, mech->name.c_str());
    if (method != nullptr) kv_pam_set_item(handle, KV_PAM_METHOD, method);
    kv_pam_set_data(handle, YT_AUTH_INFO, info, nullptr);
    const int answer = kv_pam_authenticate(handle, 0);
    unsigned long st = answer == KV_PAM_INCOMPLETE ? QNFIA0220E : publishedStatus(handle, moduleCodeStatus(answer));
    if (answer != KV_PAM_SUCCESS && st == 0) st = moduleCodeStatus(answer);
    const void* record = nullptr;
    if (kv_pam_get_data(handle, YT_IDENT_INFO, &record) == KV_PAM_SUCCESS && record != nullptr) {
        identity = identityOf(static_cast<const yt_identity_t*>(record));
        hasIdentity = true;
    }
    kv_pam_end(handle, answer);
    return st;
}

unsigned long unauthenticated(const ytauthn_authn_info_t& info, azn_creds_h_t& creds) {
    azn_authdefault2_t record{};
    std::string name = "unauthenticated";
    record.user = name.data();
    record.qop = const_cast<char*>(info.qop);
    record.browser_info = const_cast<char*>(info.browser_info);
    record.ip_address = const_cast<char*>(info.ip_text);
    record.auth_method = name.data();
    azn_buffer_desc buffer{sizeof record, &record};
    if (azn_creds_create(&creds) != 0) return QNFIA0111E;
    const azn_status_t st = azn_id_get_creds2(nullptr, YT_UNAUTH, &buffer, creds);
    if (st != 0) {
        azn_creds_delete(&creds);
        return QNFIA0119E;
    }
    return 0;
}

unsigned long password(ytauthn_authn_info_t& info, azn_creds_h_t& creds) {
    const auto* record = static_cast<const ytauthn_passwd_info_t*>(info.mech_info);
    if (record == nullptr) return QNFIA0201E;
    // An empty password never reaches the store.
    if (record->password == nullptr || record->password[0] == '\0') {
        info.failure_detail = AZN_MINOR_EMPTY_PASSWORD;
        return QNFIA0200E;
    }
    if (record->user == nullptr || record->user[0] == '\0') {
        info.failure_detail = AZN_MINOR_UNKNOWN_USER;
        return QNFIA0200E;
    }
    azn_attrlist_h_t request = 0, answer = 0;
    if (azn_attrlist_create(&request) != 0) return QNFIA0111E;
    azn_attrlist_add_entry_ulong(request, azn_reg_lockout_notice, info.early_lockout_notice != 0 ? 1 : 0);
    const azn_status_t st = azn_util_password_authenticate2(record->user, record->password, request, &answer, nullptr);
    azn_attrlist_delete(&request);
    if (st != 0) info.failure_detail = azn_error_minor(st);
    const unsigned long status = passwordStatus(st, info.early_lockout_notice != 0);
    if (status != 0 && status != QNFIA0204E) return status;
    // Inside the warning period the credential says when the password expires.
    std::vector<std::pair<std::string, std::string>> extra;
    azn_string_t expiry = nullptr;
    if (answer != 0 && azn_attrlist_get_entry_string_value(answer, azn_reg_password_expire_time, 0, &expiry) == 0) {
        extra.emplace_back(azn_reg_password_expire_time, expiry);
        azn_release_string(&expiry);
    }
    if (answer != 0) azn_attrlist_delete(&answer);
    Identity identity;
    identity.type = 2;
    identity.name = record->user;
    const unsigned long built = buildCredential("password", info, identity, extra, creds);
    return built != 0 ? built : status;
}

// A module of the table, then "cred-ext-attr" when it is configured.
unsigned long viaModule(const std::string& mechanism, ytauthn_authn_info_t& info, azn_creds_h_t& creds) {
    auto table = currentTable();
    const ytpam_mech* mech = table->find(mechanism);
    if (mech == nullptr) return QNFIA0118E;
    Identity identity;
    bool hasIdentity = false;
    const unsigned long st = callModule(mech, nullptr, &info, identity, hasIdentity);
    // Only an expired password comes back with a credential.
    if (st != 0 && !(st == QNFIA0204E && hasIdentity)) return st;
    if (!hasIdentity) return QNFIA0210E;
    if (const ytpam_mech* extension = table->find(kCredExtAttr); extension != nullptr) {
        Identity more;
        bool hasMore = false;
        const unsigned long extended = callModule(extension, mech->name.c_str(), &info, more, hasMore);
        if (extended != 0) return extended;
        if (hasMore)
            identity.attributes.insert(identity.attributes.end(), more.attributes.begin(), more.attributes.end());
    }
    const unsigned long built = buildCredential(mech->name, info, identity, {}, creds);
    return built != 0 ? built : st;
}

}  // namespace
}  // namespace kvauthn

using namespace kvauthn;

extern "C" {

void ytauthn_authenticate3(const char* mechanism, ytauthn_authn_info_t* info, azn_creds_h_t* creds,
                           void** output_token, unsigned long* status, int* flag) {
    unsigned long ignored = 0;
    unsigned long& st = status != nullptr ? *status : ignored;
    if (flag != nullptr) *flag = 0;
    if (output_token != nullptr) *output_token = nullptr;
    azn_creds_h_t made = 0;
    if (info != nullptr) info->failure_detail = 0;
    if (mechanism == nullptr || *mechanism == '\0') st = QNFIA0118E;
    else if (info == nullptr || creds == nullptr) st = QNFIA0201E;
    else if (sameName(mechanism, "unauthenticated")) st = unauthenticated(*info, made);
    else if (sameName(mechanism, "password")) st = password(*info, made);
    else if (sameName(mechanism, "kerberosv5")) st = kerberos(*info, made, output_token);
    else st = viaModule(mechanism, *info, made);
    if (creds != nullptr) *creds = made;
    else if (made != 0) azn_creds_delete(&made);
}

void ytauthn_authenticate2(const char* mechanism, ytauthn_authn_info_t* info, azn_creds_h_t* creds,
                           unsigned long* major, unsigned long* minor) {
    unsigned long st = 0;
    ytauthn_authenticate3(mechanism, info, creds, nullptr, &st, nullptr);
    if (major != nullptr) *major = st;
    if (minor != nullptr) *minor = 0;
}

}  // extern "C"
