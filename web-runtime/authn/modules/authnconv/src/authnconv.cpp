// libauthnconv: lets the framework use a module that works in the local
// code page. Configured with the real module's library as first argument;
// every call is forwarded with the remaining arguments, the request's data
// converted from UTF-8 before and the results back after.
#include <cstdint>
#include <memory>
#include <string>

#include "xauthn/kvxglue.h"
#include "zfc/ZSharedLibrary.h"

namespace {

class KVWConv : public ZSharedLibrary_7_0_0 {
public:
    explicit KVWConv(const char* library) : ZSharedLibrary_7_0_0(library) {}

    int initialize(kv_pam_handle_t* handle, int flags, int argc, const char** argv) {
        try {
            authenticate_ = reinterpret_cast<kv_pam_sm_entry_t>(resolve("pam_sm_authenticate"));
            chauthtok_ = reinterpret_cast<kv_pam_sm_entry_t>(resolve("pam_sm_chauthtok"));
        } catch (const ZSharedLibraryException_7_0_0&) {
            return 1;
        }
        init_ = reinterpret_cast<kv_pam_sm_entry_t>(find("pam_sm_init"));
        return init_ != nullptr ? init_(handle, flags, argc - 1, argv + 1) : 0;
    }

    int authenticate(kv_pam_handle_t* handle, int flags, int argc, const char** argv) {
        int result = kvxglue_convert_utf82lcp(handle);
        if (result == 0) {
            result = authenticate_(handle, flags, argc - 1, argv + 1);
            const int back = kvxglue_convert_lcp2utf8(handle);
            if (result == 0 && back != 0) result = back;
        }
        kvxglue_conv_freeall(handle);
        return result;
    }

    int chauthtok(kv_pam_handle_t* handle, int flags, int argc, const char** argv) {
        // The user name and both passwords in the local code page, their
        // UTF-8 forms kept for afterwards.
        static const int items[] = {KV_PAM_USER, KV_PAM_OLD_PASSWORD, KV_PAM_NEW_PASSWORD};
        const char* kept[3] = {};
        int result = 0;
        for (int i = 0; i < 3 && result == 0; ++i) {
            const char* value = nullptr;
            if (kv_pam_get_item(handle, items[i], &value) != 0 || value == nullptr) continue;
            kept[i] = kvxglue_conv_strdup(handle, value);
            const char* local = utf82lcp(handle, value);
            if (kept[i] == nullptr || local == nullptr) result = KV_PAM_BUF_ERR;
            else kv_pam_set_item(handle, items[i], local);
        }
        if (result == 0) result = chauthtok_(handle, flags, argc - 1, argv + 1);
        for (int i = 0; i < 3; ++i) kv_pam_set_item(handle, items[i], kept[i]);
        kvxglue_conv_freeall(handle);
        return result;
    }

private:
    kv_pam_sm_entry_t init_ = nullptr;
    kv_pam_sm_entry_t authenticate_ = nullptr;
    kv_pam_sm_entry_t chauthtok_ = nullptr;
};

// One per process, made by the first successful pam_sm_init.
KVWConv* gConvLib = nullptr;

// Called before a successful pam_sm_init (the framework calls that first).
int notInitialised(kv_pam_handle_t* handle) {
    kvxglue_return_data(handle, YT_STATUS, 0x13212065);
    return KV_PAM_SERVICE_ERR;
}

}  // namespace

extern "C" {

int pam_sm_init(kv_pam_handle_t* handle, int flags, int argc, const char** argv) {
    if (int refused = kv_pam_set_data(handle, YT_UTF8, reinterpret_cast<void*>(uintptr_t{1}), nullptr); refused != 0)
        return refused;
    if (argc < 1 || argv == nullptr || argv[0] == nullptr) return 1;
    if (gConvLib != nullptr) return 0;
    std::unique_ptr<KVWConv> conv;
    try {
        conv = std::make_unique<KVWConv>(argv[0]);
    } catch (const ZSharedLibraryException_7_0_0&) {
        return 1;
    }
    const int result = conv->initialize(handle, flags, argc, argv);
    if (result != 0) return result;
    gConvLib = conv.release();
    return kv_pam_set_data(handle, YT_STATUS, nullptr, nullptr);
}

int pam_sm_authenticate(kv_pam_handle_t* handle, int flags, int argc, const char** argv) {
    return gConvLib != nullptr ? gConvLib->authenticate(handle, flags, argc, argv) : notInitialised(handle);
}

int pam_sm_chauthtok(kv_pam_handle_t* handle, int flags, int argc, const char** argv) {
    return gConvLib != nullptr ? gConvLib->chauthtok(handle, flags, argc, argv) : notInitialised(handle);
}

}  // extern "C"
