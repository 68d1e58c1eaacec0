// The per-request handle: items, named data with their cleanups, and the
// calls into the module of its mechanism.
#include <cstdint>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "framework.h"

// Items are copied strings keyed by number, while data entries are the module's own pointers, each
// with a cleanup that may be null. The mechanism is borrowed and must outlive the handle.
struct kv_pam_handle {
    const ytpam_mech* mechanism = nullptr;
    std::map<int, std::string> items;
    struct Data {
        std::string name;
        void* value;
        kv_pam_cleanup_t cleanup;
    };
    // Insertion order matters to kv_pam_end, and kv_pam_set_data keeps the names unique.
    std::vector<Data> data;
};

namespace {

bool knownItem(int item) {
    return item == KV_PAM_USER || item == KV_PAM_NEW_PASSWORD || item == KV_PAM_OLD_PASSWORD ||
           item == KV_PAM_MECHANISM || item == KV_PAM_METHOD;
}

}  // namespace

// The status is the stored pointer's own value, not something it points to, so a null pointer
// under YT_STATUS reads as 0, which is success. The fallback applies when no such entry can be
// read.
unsigned long kvauthn::publishedStatus(const kv_pam_handle_t* handle, unsigned long fallback) {
    const void* value = nullptr;
    if (kv_pam_get_data(handle, YT_STATUS, &value) != KV_PAM_SUCCESS) return fallback;
    return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(value));
}

extern "C" {

int kv_pam_start(const ytpam_mech_t* mechanism, const char* user, const void* conversation,
                 kv_pam_handle_t** handle) {
    (void)conversation;
    if (handle == nullptr) return KV_PAM_SYSTEM_ERR;
    *handle = nullptr;
    if (mechanism == nullptr) return KV_PAM_MODULE_UNKNOWN;
    auto* h = new (std::nothrow) kv_pam_handle;
    if (h == nullptr) return KV_PAM_BUF_ERR;
    h->mechanism = mechanism;
    if (user != nullptr) h->items[KV_PAM_USER] = user;
    *handle = h;
    return KV_PAM_SUCCESS;
}

// The cleanups receive the status and a handle that still exists, as the delete comes last.
int kv_pam_end(kv_pam_handle_t* handle, int status) {
    if (handle == nullptr) return KV_PAM_SYSTEM_ERR;
    // Later items may refer to earlier ones: clean up in reverse order.
    for (auto it = handle->data.rbegin(); it != handle->data.rend(); ++it)
        if (it->cleanup != nullptr) it->cleanup(handle, it->value, status);
    delete handle;
    return KV_PAM_SUCCESS;
}

int kv_pam_authenticate(kv_pam_handle_t* handle, int flags) {
    if (handle == nullptr || handle->mechanism == nullptr) return KV_PAM_SYSTEM_ERR;
    const ytpam_mech* m = handle->mechanism;
    if (m->authenticate == nullptr) return KV_PAM_SERVICE_ERR;
    return m->authenticate(handle, flags, static_cast<int>(m->args.size()), const_cast<const char**>(m->argv.data()));
}

int kv_pam_chauthtok(kv_pam_handle_t* handle, int flags) {
    if (handle == nullptr || handle->mechanism == nullptr) return KV_PAM_SYSTEM_ERR;
    const ytpam_mech* m = handle->mechanism;
    // load accepts a module without pam_sm_chauthtok, so a mechanism that cannot change passwords
    // is answered here.
    if (m->chauthtok == nullptr) return KV_PAM_SERVICE_ERR;
    return m->chauthtok(handle, flags, static_cast<int>(m->args.size()), const_cast<const char**>(m->argv.data()));
}

// A known item that was not set succeeds with a null value, while an unknown number gives
// KV_PAM_BAD_ITEM. The returned text belongs to the handle and is valid until the item is set
// again or erased, or the handle is ended.
int kv_pam_get_item(const kv_pam_handle_t* handle, int item, const char** value) {
    if (handle == nullptr || value == nullptr) return KV_PAM_SYSTEM_ERR;
    *value = nullptr;
    if (!knownItem(item)) return KV_PAM_BAD_ITEM;
    auto it = handle->items.find(item);
    if (it != handle->items.end()) *value = it->second.c_str();
    return KV_PAM_SUCCESS;
}

int kv_pam_set_item(kv_pam_handle_t* handle, int item, const char* value) {
    if (handle == nullptr) return KV_PAM_SYSTEM_ERR;
    if (!knownItem(item)) return KV_PAM_BAD_ITEM;
    if (value == nullptr) {
        handle->items.erase(item);
        return KV_PAM_SUCCESS;
    }
    // Callers come through a C interface, which an exception must not cross, so a failed
    // allocation becomes a result code.
    try {
        handle->items[item] = value;
    } catch (const std::bad_alloc&) {
        return KV_PAM_BUF_ERR;
    }
    return KV_PAM_SUCCESS;
}

int kv_pam_get_data(const kv_pam_handle_t* handle, const char* name, const void** data) {
    if (handle == nullptr || name == nullptr || data == nullptr) return KV_PAM_SYSTEM_ERR;
    *data = nullptr;
    for (const auto& d : handle->data) {
        if (d.name == name) {
            *data = d.value;
            return KV_PAM_SUCCESS;
        }
    }
    return KV_PAM_NO_MODULE_DATA;
}

int kv_pam_set_data(kv_pam_handle_t* handle, const char* name, void* data, kv_pam_cleanup_t cleanup) {
    if (handle == nullptr || name == nullptr) return KV_PAM_SYSTEM_ERR;
    for (auto& d : handle->data) {
        if (d.name != name) continue;
        // The replaced value is released with its own old cleanup before the new pair goes in.
        // Storing the same pointer again skips this, as the value would otherwise be released
        // while still in use.
        if (d.cleanup != nullptr && d.value != data) d.cleanup(handle, d.value, KV_PAM_SUCCESS);
        d.value = data;
        d.cleanup = cleanup;
        return KV_PAM_SUCCESS;
    }
    // On failure nothing was stored and the cleanup will not run, so the value stays with the
    // caller.
    try {
        handle->data.push_back({name, data, cleanup});
    } catch (const std::bad_alloc&) {
        return KV_PAM_BUF_ERR;
    }
    return KV_PAM_SUCCESS;
}

}  // extern "C"
