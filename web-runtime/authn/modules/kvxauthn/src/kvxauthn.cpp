// The module adapter: the framework's entry points of a module written
// against the simple interface. Linked into each such module, so that each
// has its own state; only the entry points are visible outside the module.
#include <pthread.h>

#include <atomic>

#include "xauthn/kvxglue.h"

namespace {

// Set (release) only after init_status and the module's configure
// function are stored, read (acquire) before either is used: a thread that
// sees the flag sees both.
std::atomic<int> initialization_done{0};
unsigned long init_status = 0;
std::atomic<xauthn_configure_t> xauthn_configure{nullptr};
pthread_once_t mutex_init_once = PTHREAD_ONCE_INIT;
pthread_mutex_t initialization_mutex;
void* kvxglue_handle = nullptr;
// This module's own "propagate_custom_cdas_errors" setting.
int propagate_custom_errors = 0;

void kvxauthn_mutex_init() { pthread_mutex_init(&initialization_mutex, nullptr); }

unsigned long mapped(unsigned long xauthn_status) {
    return kvxglue_map_xauthn_status(xauthn_status, propagate_custom_errors);
}

unsigned long check_initialized(kv_pam_handle_t* handle, int flags, int argc, const char** argv) {
    if (initialization_done.load(std::memory_order_acquire) != 0) return init_status;
    pthread_once(&mutex_init_once, kvxauthn_mutex_init);
    pthread_mutex_lock(&initialization_mutex);
    if (initialization_done.load(std::memory_order_acquire) != 0) {
        pthread_mutex_unlock(&initialization_mutex);
        return init_status;
    }
    unsigned long status = kvxglue_init(handle, flags, argc, argv, &kvxglue_handle);
    if (status == 0) status = mapped(xauthn_initialize(argc, argv));
    init_status = status;
    if (checkPropagateCustomCdasErrors(argc, argv) != 0) propagate_custom_errors = 1;
    // A failed initialisation is tried again by the next call.
    if (status == 0) initialization_done.store(1, std::memory_order_release);
    pthread_mutex_unlock(&initialization_mutex);
    return status;
}

int published(kv_pam_handle_t* handle, unsigned long status) {
    if (kvxglue_return_data(handle, YT_STATUS, status) != 0) return kvxglue_ytauthn_to_pam_st(0x1321206f);
    return kvxglue_ytauthn_to_pam_st(status);
}

}  // namespace

extern "C" {

__attribute__((visibility("hidden"))) void kvxauthn_set_configure_function(xauthn_configure_t configure) {
    xauthn_configure.store(configure, std::memory_order_release);
}

__attribute__((visibility("default"))) int pam_sm_init(kv_pam_handle_t* handle, int, int, const char**) {
    if (kvxglue_return_data(handle, YT_UTF8, 1) != 0) return kvxglue_ytauthn_to_pam_st(0x1321206f);
    if (kvxglue_return_data(handle, YT_STATUS, 0) != 0) return kvxglue_ytauthn_to_pam_st(0x1321206f);
    return 0;
}

__attribute__((visibility("default"))) int pam_sm_authenticate(kv_pam_handle_t* handle, int flags, int argc,
                                                                const char** argv) {
    xnvlist_t* list = nullptr;
    xauthn_identity* identity = nullptr;
    unsigned long status = check_initialized(handle, flags, argc, argv);
    if (status != 0) return published(handle, status);

    void* input = nullptr;
    status = kvxglue_make_config_info(handle, kvxglue_handle, &input);
    if (status == 0) {
        // A configuration request; without a configure step the module is
        // configured without a handle.
        const xauthn_configure_t configure = xauthn_configure.load(std::memory_order_acquire);
        if (configure == nullptr) return published(handle, 0x132120c9);
        void* configHandle = nullptr;
        status = mapped(configure(input, &configHandle));
        if (status == 0) status = kvxglue_return_config_handle(handle, configHandle);
        return published(handle, status);
    }
    if (status != 0x132120c9) return published(handle, status);

    status = kvxglue_make_auth_info(handle, kvxglue_handle, &list);
    if (status != 0) return published(handle, status);
    status = kvxglue_make_identity(handle, &identity);
    if (status != 0) {
        kvxglue_destroy_auth_info(&list);
        return published(handle, status);
    }
    const unsigned long answer = xauthn_authenticate(list, identity);
    kvxglue_check_identity(handle, list, identity, answer);
    status = mapped(answer);
    kvxglue_destroy_auth_info(&list);
    // The identity stays on the handle also with a failure (an expired
    // password comes with a credential).
    return published(handle, status);
}

__attribute__((visibility("default"))) int pam_sm_chauthtok(kv_pam_handle_t* handle, int flags, int argc,
                                                             const char** argv) {
    unsigned long status = check_initialized(handle, flags, argc, argv);
    if (status == 0) {
        xnvlist_t* list = nullptr;
        status = kvxglue_make_chpass_info(handle, kvxglue_handle, &list);
        if (status == 0) {
            status = mapped(xauthn_change_password(list));
            kvxglue_destroy_auth_info(&list);
        }
    }
    return published(handle, status);
}

}  // extern "C"
