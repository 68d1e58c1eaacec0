/*
 * Runs a single configuration request through the framework: selects the mechanism, starts a
 * session, attaches mechanism and description, authenticates, then reads back what was left on the
 * session. Two outcomes can exist, the framework's own result and a status stored under YT_STATUS;
 * the stored one wins. Without it, translate turns the framework's result into the number
 * returned.
 */
#include "webcore/kvw_configure_cdas.h"

#include <cstdint>

#include "kv/kv_pam.h"

namespace {

// The framework's result code as a status of its catalog.
unsigned long translate(int result) {
    switch (result) {
        case KV_PAM_SUCCESS: return 0;
        case KV_PAM_SERVICE_ERR: return 0x1321206e;
        case KV_PAM_SYSTEM_ERR:
        case KV_PAM_NO_MODULE_DATA:
        case KV_PAM_BAD_ITEM: return 0x13212064;
        case KV_PAM_BUF_ERR: return 0x1321206f;
        case KV_PAM_AUTHINFO_UNAVAIL:
        case KV_PAM_AUTHTOK_ERR: return 0x132120c9;
        case KV_PAM_ABORT: return 0x13212070;
        case KV_PAM_MODULE_UNKNOWN: return 0x13212068;
        default: return 0x13212065;
    }
}

}  // namespace

extern "C" unsigned long kvw_configure_cdas(const char* mechanism, void* description, void** handle) {
    if (handle != nullptr) *handle = nullptr;
    ytpam_mech_t* mech = nullptr;
    unsigned long status = 0;
    ytpam_mech_select(mechanism, &mech, &status);
    if (status != 0) return status;
    kv_pam_handle_t* pam = nullptr;
    int result = kv_pam_start(mech, nullptr, nullptr, &pam);
    if (result != KV_PAM_SUCCESS) return translate(result);
    kv_pam_set_item(pam, KV_PAM_MECHANISM, mechanism);
    kv_pam_set_data(pam, YT_CONFIG_INFO, description, nullptr);
    result = kv_pam_authenticate(pam, 0);
    if (result == KV_PAM_SUCCESS && handle != nullptr) {
        const void* data = nullptr;
        if (kv_pam_get_data(pam, YT_CONFIG_DATA, &data) == KV_PAM_SUCCESS) *handle = const_cast<void*>(data);
    }
    const void* published = nullptr;
    if (kv_pam_get_data(pam, YT_STATUS, &published) == KV_PAM_SUCCESS) {
        // The status number itself is kept in the pointer's bits, so it is cast back and never
        // dereferenced.
        const auto st = static_cast<unsigned long>(reinterpret_cast<uintptr_t>(published));
        // translate yields this same number for KV_PAM_AUTHTOK_ERR. Stored under YT_STATUS it ends
        // as 0; with nothing stored, a KV_PAM_AUTHTOK_ERR result still returns 0x132120c9.
        if (st == 0x132120c9) {
            // The module has no configuration step: configured, no handle.
            if (handle != nullptr) *handle = nullptr;
            result = KV_PAM_SUCCESS;
        } else if (st != 0) {
            kv_pam_end(pam, result);
            if (handle != nullptr) *handle = nullptr;
            return st;
        } else {
            // A stored 0 also overrides a failed result: after KV_PAM_ABORT the call returns 0,
            // with the handle left null.
            result = KV_PAM_SUCCESS;
        }
    }
    kv_pam_end(pam, result);
    return translate(result);
}
