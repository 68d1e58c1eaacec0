// The three status numberings and the maps between them.
#include <atomic>
#include <cstring>

#include "xauthn/kvxglue.h"

namespace {

std::atomic<bool> propagateCustomErrors{false};

constexpr unsigned long kXauthnToFramework[] = {
    0,          0x132120c8, 0x13212064, 0x13212065, 0x1321206e, 0x1321206f, 0x13212070, 0x13212073,
    0x13212074, 0x13212075, 0x13212076, 0x13212077, 0x13212079, 0x132120c8, 0x132120c9, 0x132120ca,
    0x132120cb, 0x132120cc, 0x132120cd, 0x132120ce, 0x132120cf, 0x132120d0, 0x132120d1, 0x132120d2,
    0x132120d3, 0x132120d4, 0x132120d6, 0x132120d7, 0x132120d8, 0x1321212c, 0x1321212d, 0x1321212e,
    0x1321212f, 0x13212130, 0x13212131, 0x13212132, 0x13212133, 0x132120dc};
static_assert(sizeof kXauthnToFramework / sizeof kXauthnToFramework[0] == XAUTHN_S_MAX + 1);

}  // namespace

extern "C" {

unsigned long kvxglue_map_xauthn_status(unsigned long xauthn_status, int propagate) {
    if (xauthn_status <= XAUTHN_S_MAX) return kXauthnToFramework[xauthn_status];
    return propagate != 0 ? xauthn_status : 0x13212065;
}

unsigned long kvxglue_xauthn_to_ytauthn_st(unsigned long xauthn_status) {
    return kvxglue_map_xauthn_status(xauthn_status, propagateCustomErrors.load() ? 1 : 0);
}

int kvxglue_ytauthn_to_pam_st(unsigned long status) {
    if (status <= 32) return static_cast<int>(status);
    switch (status) {
        case 0x1321206f: return KV_PAM_BUF_ERR;
        case 0x132120c9: return KV_PAM_AUTHINFO_UNAVAIL;
        case 0x132120cc: return KV_PAM_NEW_AUTHTOK_REQD;
        case 0x13212133: return 32;
        default: return KV_PAM_SERVICE_ERR;
    }
}

unsigned long kvxglue_registry_to_xauthn_st(unsigned long registry_status) {
    switch (registry_status) {
        case 0: return 0;
        case 3: case 4: case 87: case 254: return 3;
        case 48: case 49: case 50: return 13;
        case 81: return 11;
        case 86: case 120: case 209: case 211: return 14;
        case 88: return 6;
        case 90: case 99: return 5;
        case 92: case 224: return 10;
        case 178: case 210: case 214: case 241: return 15;
        case 222: return 18;
        case 223: return 17;
        case 225: return 30;
        case 228: return 31;
        case 229: return 33;
        case 230: return 34;
        case 231: return 32;
        case 232: case 250: return 35;
        case 234: return 19;
        case 235: return 29;
        case 239: case 251: return 21;
        default: return 2;
    }
}

int checkPropagateCustomCdasErrors(int argc, const char** argv) {
    for (int i = 0; argv != nullptr && i < argc; ++i) {
        if (argv[i] != nullptr && std::strstr(argv[i], "propagate_custom_cdas_errors") != nullptr) {
            propagateCustomErrors.store(true);
            return 1;
        }
    }
    return 0;
}

}  // extern "C"
