// ytauthn_change_domain_password: "password" against the store (the old
// password, the store's rules, the "password-strength" module), other
// mechanisms through their module's pam_sm_chauthtok.
#include <string>

#include "framework.h"
#include "ias_msgs.h"
#include "kv/ytauthn.h"
#include "status_map.h"

namespace kvauthn {
namespace {

constexpr const char* kStrength = "password-strength";

unsigned long chauthtok(const ytpam_mech* mech, const char* mechanism, const char* user, const char* oldPassword,
                        const char* newPassword) {
    kv_pam_handle_t* handle = nullptr;
    if (kv_pam_start(mech, user, nullptr, &handle) != KV_PAM_SUCCESS) return QNFIA0111E;
    kv_pam_set_item(handle, KV_PAM_MECHANISM, mechanism);
    kv_pam_set_item(handle, KV_PAM_OLD_PASSWORD, oldPassword);
    kv_pam_set_item(handle, KV_PAM_NEW_PASSWORD, newPassword);
    const int answer = kv_pam_chauthtok(handle, 0);
    // A status the module published wins over its result code, so it can refuse a change even
    // after answering KV_PAM_SUCCESS. The next line covers a failing answer with a published 0,
    // which would otherwise pass for success. Both need the handle's data, so they come before
    // kv_pam_end.
    unsigned long st = publishedStatus(handle, moduleCodeStatus(answer));
    if (answer != KV_PAM_SUCCESS && st == 0) st = moduleCodeStatus(answer);
    kv_pam_end(handle, answer);
    return st;
}

unsigned long changeStorePassword(const char* user, const char* oldPassword, const char* newPassword) {
    // The old password proves the user; an expired one may still be changed.
    azn_attrlist_h_t request = 0;
    if (azn_attrlist_create(&request) != 0) return QNFIA0111E;
    // This asks for early notice of a lock-out. The true given to passwordStatus below must agree
    // with it, because the lock-out statuses depend on it.
    azn_attrlist_add_entry_ulong(request, azn_reg_lockout_notice, 1);
    unsigned long st = passwordStatus(azn_util_password_authenticate2(user, oldPassword, request, nullptr, nullptr), true);
    azn_attrlist_delete(&request);
    if (st != 0 && st != QNFIA0204E) return st;
    st = passwordChangeStatus(azn_util_password_policy_check(user, oldPassword, newPassword));
    if (st != 0) return st;
    // The site's own check comes after the store's rules.
    if (const ytpam_mech* strength = currentTable()->find(kStrength); strength != nullptr) {
        // The module is optional: without a password-strength entry the store's rules decide
        // alone. It can only veto, since the store is written after it has agreed.
        st = chauthtok(strength, kStrength, user, oldPassword, newPassword);
        if (st != 0) return st;
    }
    return passwordChangeStatus(azn_util_password_change(user, newPassword));
}

}  // namespace
}  // namespace kvauthn

using namespace kvauthn;

extern "C" void ytauthn_change_domain_password(const char* mechanism, const char* user, const char* old_password,
                                               const char* new_password, const char* domain, unsigned long* status) {
    (void)domain;  // one registry domain
    unsigned long ignored = 0;
    unsigned long& st = status != nullptr ? *status : ignored;
    if (mechanism == nullptr || *mechanism == '\0') {
        st = QNFIA0100E;
        return;
    }
    if (user == nullptr || *user == '\0' || old_password == nullptr || new_password == nullptr) {
        st = QNFIA0201E;
        return;
    }
    // The built-in mechanism is recognised before the table is searched, so it needs no configured
    // entry.
    if (sameName(mechanism, "password")) {
        // An empty old password is refused without asking the store.
        st = *old_password == '\0' ? QNFIA0200E : changeStorePassword(user, old_password, new_password);
        return;
    }
    const ytpam_mech* mech = currentTable()->find(mechanism);
    // The module is given the table's name, not the caller's spelling: a request for cert-cdas
    // reaches it as certificate.
    st = mech != nullptr ? chauthtok(mech, mech->name.c_str(), user, old_password, new_password) : QNFIA0118E;
}
