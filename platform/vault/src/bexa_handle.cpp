// azn_get_bexa_handle: the registry adapter's handle as the authorization
// API hands it out, the vault of the store the registry adapter serves.
#include <cstdlib>
#include <mutex>

#include "azn.h"
#include "kv/bexa_rescreds.h"
#include "kv/olq.h"

namespace {
std::mutex handleMutex;
}  // namespace

extern "C" azn_status_t azn_get_bexa_handle(bexa_handle_t** handle) {
    if (handle == nullptr) return azn_util_errcode(AZN_S_INVALID_MECHANISM_INFO, 0);
    std::lock_guard lock(handleMutex);
    // Single sign-on may have opened the vault already.
    if (bexa_registry_handle == nullptr) {
        const char* store = kvreg_adapter_directory();
        if (store == nullptr) return azn_util_errcode(AZN_S_FAILURE, AZN_MINOR_STORE_LOAD);
        char* reason = nullptr;
        const unsigned long rc = bexa_registry_open(store, &reason);
        std::free(reason);
        if (rc != 0) return azn_util_errcode(AZN_S_FAILURE, AZN_MINOR_STORE_LOAD);
    }
    *handle = bexa_registry_handle;
    return 0;
}
