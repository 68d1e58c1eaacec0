// The glue's support for the adapter: tracing, configuration items, the
// identity on the handle, published values and small conversions.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "glue_internal.h"
#include "webcore/authmech.h"
#include "webcore/webmsg.h"

namespace kvxglue {

dvwtrace_component_t* trace() {
    static dvwtrace_component_t* component = dvwtrace_init(cdas_svc_handle, wca_s_general);
    return component;
}

}  // namespace kvxglue

using namespace kvxglue;

extern "C" {

unsigned long kvxglue_init(kv_pam_handle_t*, int, int, const char**, void** context) {
    trace();
    void* made = std::calloc(1, 4);
    if (context != nullptr) *context = made;
    else std::free(made);
    return made != nullptr ? 0 : kNoMemory;
}

unsigned long kvxglue_make_config_info(kv_pam_handle_t* handle, void*, void** info) {
    const void* data = nullptr;
    if (info != nullptr) *info = nullptr;
    if (kv_pam_get_data(handle, YT_CONFIG_INFO, &data) != KV_PAM_SUCCESS) return kUnavailable;
    if (info != nullptr) *info = const_cast<void*>(data);
    return 0;
}

unsigned long kvxglue_return_config_handle(kv_pam_handle_t* handle, void* config_handle) {
    kv_pam_set_data(handle, YT_CONFIG_DATA, config_handle, nullptr);
    return 0;
}

unsigned long kvxglue_return_data(kv_pam_handle_t* handle, const char* name, unsigned long value) {
    return kv_pam_set_data(handle, name, reinterpret_cast<void*>(static_cast<uintptr_t>(value)), nullptr) ==
                   KV_PAM_SUCCESS
               ? 0
               : kNoMemory;
}

void xauthn_glue_ident_cleanup(kv_pam_handle_t* handle, void* identity, int status) {
    authmech_ident_cleanup(handle, identity, status);
}

unsigned long kvxglue_make_identity(kv_pam_handle_t* handle, xauthn_identity** identity) {
    *identity = nullptr;
    const void* data = nullptr;
    const int found = kv_pam_get_data(handle, YT_IDENT_INFO, &data);
    if (found == KV_PAM_SUCCESS && data != nullptr) {
        *identity = static_cast<xauthn_identity*>(const_cast<void*>(data));
        return 0;
    }
    if (found != KV_PAM_NO_MODULE_DATA && found != KV_PAM_SUCCESS) return 0x1321206e;
    auto* made = static_cast<xauthn_identity*>(std::calloc(1, sizeof(xauthn_identity)));
    if (made == nullptr) return 0x1321206e;
    if (kv_pam_set_data(handle, YT_IDENT_INFO, made, xauthn_glue_ident_cleanup) != KV_PAM_SUCCESS) {
        std::free(made);
        return 0x1321206e;
    }
    DVWTRACE(trace(), 9, "Identity made. Type: %d, Mech Info: %s, User Info: %s", 0, "(null)", "(null)");
    *identity = made;
    return 0;
}

void kvxglue_check_identity(kv_pam_handle_t*, const xnvlist_t*, const xauthn_identity* identity,
                            unsigned long xauthn_status) {
    if (identity == nullptr || dvwtrace_level(trace()) < 9) return;
    DVWTRACE(trace(), 9, "Identity returned from xauthn_authenticate() - Type: %d, Mech Info: %s, User Info: %s",
             static_cast<int>(identity->type), identity->mech_info != nullptr ? identity->mech_info : "(null)",
             identity->user_info != nullptr ? identity->user_info : "(null)");
    DVWTRACE(trace(), 9, "Identity returned from xauthn_authenticate() - Name: %s",
             identity->name != nullptr ? identity->name : "(null)");
    for (uint32_t i = 0; identity->attrs.pairs != nullptr && i < identity->attrs.count; ++i) {
        const yt_ident_attr_t& a = identity->attrs.pairs[i];
        if (a.name == nullptr) continue;
        // The values are the application's data (they may carry anything):
        // their names only.
        DVWTRACE(trace(), 9, "Identity xattrs from xauthn_authenticate(). Name: %s, Value: %s", a.name,
                 a.value != nullptr ? "********" : "(null)");
    }
    DVWTRACE(trace(), 9, "xauthn_authenticate() returned %lu", xauthn_status);
}

unsigned long kvxauthn_utils_append_extcred_tags(const char* name, xattr_list_t* attributes,
                                                 unsigned long* xauthn_status) {
    unsigned long registry = 0;
    authmech_append_extcred_tags(name, attributes, &registry);
    const unsigned long st = kvxglue_registry_to_xauthn_st(registry);
    if (xauthn_status != nullptr) *xauthn_status = st;
    return st;
}

void* xauthn_util_entry_to_pointer(const char* text) {
    if (text == nullptr) return nullptr;
    return reinterpret_cast<void*>(static_cast<uintptr_t>(std::strtoul(text, nullptr, 16)));
}

unsigned long xauthn_util_entry_to_creds(const char* text) {
    return text != nullptr ? std::strtoul(text, nullptr, 16) : 0;
}

}  // extern "C"
