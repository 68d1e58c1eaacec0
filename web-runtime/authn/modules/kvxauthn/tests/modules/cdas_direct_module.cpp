// A direct module for the configuration pass's tests: "-r N" is its result,
// "-s HEX" a "YT-STATUS" it publishes, "-h" hands back a configuration
// handle.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kv/kv_pam.h"

extern "C" int pam_sm_authenticate(kv_pam_handle_t* handle, int, int argc, const char** argv) {
    int result = 0;
    for (int i = 0; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "-r") == 0) result = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "-s") == 0)
            kv_pam_set_data(handle, YT_STATUS,
                            reinterpret_cast<void*>(static_cast<uintptr_t>(std::strtoul(argv[i + 1], nullptr, 16))),
                            nullptr);
    }
    for (int i = 0; i < argc; ++i)
        if (std::strcmp(argv[i], "-h") == 0) kv_pam_set_data(handle, YT_CONFIG_DATA, reinterpret_cast<void*>(0x42), nullptr);
    return result;
}
