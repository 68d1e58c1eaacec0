// A module for the framework's tests: does what the request in the
// connection record says, counts its initialisations and records the
// password changes it is asked for. A new password "weak" is refused.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "authntest_module.h"
#include "kv/kv_pam.h"
#include "kv/ytauthn.h"

extern "C" {

// Lets a test script the module and look at what reached it: pam_sm_authenticate takes its orders
// from the caller's authntest_request and writes what it saw back into it, while initialisations
// and password changes are recorded in two globals. C linkage keeps the names unmangled, so the
// counter can be looked up by name in the loaded library.
int authntest_init_calls = 0;
authntest_change authntest_last_change{};

static void copyItem(kv_pam_handle_t* h, int item, char* out, size_t size) {
    const char* value = nullptr;
    // Emptied first, so a failed lookup or a null item leaves "" and not the text of an earlier
    // call.
    out[0] = '\0';
    if (kv_pam_get_item(h, item, &value) == 0 && value != nullptr) {
        std::strncpy(out, value, size - 1);
        // strncpy adds no terminator when it truncates; a 64-byte field keeps at most 63
        // characters.
        out[size - 1] = '\0';
    }
}

static void freeIdentity(kv_pam_handle_t*, void* data, int) {
    auto* id = static_cast<yt_identity_t*>(data);
    std::free(id->name);
    for (uint32_t i = 0; i < id->attrs.count; ++i) {
        std::free(id->attrs.pairs[i].name);
        std::free(id->attrs.pairs[i].value);
    }
    std::free(id->attrs.pairs);
    std::free(id);
}

int pam_sm_init(kv_pam_handle_t* h, int, int argc, const char** argv) {
    // Counted before the arguments are checked, so a refused initialisation counts too.
    ++authntest_init_calls;
    for (int i = 0; i < argc; ++i)
        if (std::strcmp(argv[i], "fail-init") == 0) return 3;
    kv_pam_set_data(h, YT_UTF8, reinterpret_cast<void*>(1), nullptr);
    return 0;
}

int pam_sm_authenticate(kv_pam_handle_t* h, int, int, const char**) {
    const void* data = nullptr;
    if (kv_pam_get_data(h, YT_AUTH_INFO, &data) != 0) return 9;
    auto* info = static_cast<const ytauthn_authn_info_t*>(data);
    auto* request = static_cast<authntest_request*>(info->mech_info);
    if (request == nullptr) return 9;
    ++request->calls;
    copyItem(h, KV_PAM_MECHANISM, request->seen_mechanism, sizeof request->seen_mechanism);
    copyItem(h, KV_PAM_METHOD, request->seen_method, sizeof request->seen_method);
    if (request->identity) {
        // Zeroed memory gives a null pairs pointer and a count of 0, so the first realloc below
        // acts as malloc.
        auto* id = static_cast<yt_identity_t*>(std::calloc(1, sizeof(yt_identity_t)));
        id->type = request->type;
        id->name = request->name != nullptr ? strdup(request->name) : nullptr;
        // Stops at the first null name: {"a", nullptr, "b"} yields only "a". Each name needs a
        // non-null value, since strdup reads it.
        for (int i = 0; i < 3 && request->attr_names[i] != nullptr; ++i) {
            id->attrs.pairs = static_cast<yt_ident_attr_t*>(
                std::realloc(id->attrs.pairs, (id->attrs.count + 1) * sizeof(yt_ident_attr_t)));
            id->attrs.pairs[id->attrs.count].name = strdup(request->attr_names[i]);
            id->attrs.pairs[id->attrs.count].value = strdup(request->attr_values[i]);
            ++id->attrs.count;
        }
        kv_pam_set_data(h, YT_IDENT_INFO, id, freeIdentity);
    }
    // Independent of the result code, so a test can combine any status with success or failure.
    // The number travels in the pointer itself, hence no cleanup function.
    if (request->publish)
        kv_pam_set_data(h, YT_STATUS, reinterpret_cast<void*>(static_cast<uintptr_t>(request->status)), nullptr);
    return request->result;
}

int pam_sm_chauthtok(kv_pam_handle_t* h, int, int, const char**) {
    authntest_change& c = authntest_last_change;
    // The count accumulates while the texts are overwritten, and both happen before the refusal,
    // so a rejected change is recorded as well.
    ++c.calls;
    copyItem(h, KV_PAM_USER, c.user, sizeof c.user);
    copyItem(h, KV_PAM_OLD_PASSWORD, c.old_password, sizeof c.old_password);
    copyItem(h, KV_PAM_NEW_PASSWORD, c.new_password, sizeof c.new_password);
    copyItem(h, KV_PAM_MECHANISM, c.mechanism, sizeof c.mechanism);
    if (std::strcmp(c.new_password, "weak") == 0) {
        kv_pam_set_data(h, YT_STATUS, reinterpret_cast<void*>(uintptr_t{0x1321212c}), nullptr);
        return 3;
    }
    return 0;
}

}  // extern "C"
