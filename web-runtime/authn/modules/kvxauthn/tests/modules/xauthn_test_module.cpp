// An xauthn module for the adapter's tests. Arguments: "configure" registers
// a configure step; "fail-init=N" fails the first N initialisations;
// "slow-init" makes the initialisation take a while. The user names
// "status40" and "expired" ask for those answers.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "xauthn/xauthn.h"

extern "C" {

__attribute__((visibility("default"))) int xauthn_test_init_calls = 0;
static int failuresLeft = 0;

static unsigned long configure(void* input, void** handle) {
    if (input != nullptr && std::strcmp(static_cast<const char*>(input), "bad") == 0) return XAUTHN_S_BAD_ARGUMENT;
    *handle = input;
    return 0;
}

unsigned long xauthn_initialize(int argc, const char** argv) {
    if (xauthn_test_init_calls++ == 0) {
        for (int i = 0; i < argc; ++i)
            if (std::strncmp(argv[i], "fail-init=", 10) == 0) failuresLeft = std::atoi(argv[i] + 10);
    }
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "slow-init") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (std::strcmp(argv[i], "configure") == 0) kvxauthn_set_configure_function(configure);
    }
    if (failuresLeft > 0) {
        --failuresLeft;
        return XAUTHN_S_BAD_ARGUMENT;
    }
    return 0;
}

unsigned long xauthn_authenticate(xnvlist_t* list, xauthn_identity* identity) {
    char* user = nullptr;
    int size = 0;
    if (xnvlist_caselookup(list, "xauthn_username", &user, &size) != 0 || user == nullptr)
        return XAUTHN_S_INFO_UNAVAILABLE;
    if (std::strcmp(user, "status40") == 0) {
        std::free(user);
        return 40;
    }
    identity->type = 2;
    identity->name = user;
    if (std::strcmp(user, "expired") == 0) return XAUTHN_S_PASSWORD_EXPIRED;
    return 0;
}

unsigned long xauthn_change_password(xnvlist_t* list) {
    char* fresh = nullptr;
    int size = 0;
    if (xnvlist_caselookup(list, "xauthn_new_password", &fresh, &size) != 0) return XAUTHN_S_INFO_UNAVAILABLE;
    const bool tooShort = std::strlen(fresh) < 4;
    std::free(fresh);
    return tooShort ? 30 : 0;
}

}  // extern "C"
