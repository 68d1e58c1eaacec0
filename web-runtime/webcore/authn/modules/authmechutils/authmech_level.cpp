// The "-l <level>" arguments of a module's configuration entry.
#include <cstring>

#include "webcore/authmech.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"

extern "C" const char* authmech_parse_level(int argc, const char** argv, unsigned long* status) {
    unsigned long ignored = 0;
    unsigned long& st = status != nullptr ? *status : ignored;
    st = 0;
    const char* level = nullptr;
    for (int i = 0; argv != nullptr && i < argc; ++i) {
        const char* arg = argv[i] != nullptr ? argv[i] : "";
        if (std::strcmp(arg, "-l") != 0) {
            KV_SVC_MSG_UTF8(trv_svc_handle, wwa_s_general, svc_c_sev_error, QNFWA2088E, arg);
            st = 0x1321206e;
            continue;
        }
        if (i + 1 >= argc || argv[i + 1] == nullptr) {
            KV_SVC_MSG_UTF8(trv_svc_handle, wwa_s_general, svc_c_sev_error, QNFWA2087E, arg);
            st = 0x1321206e;
            return nullptr;
        }
        const char* value = argv[++i];
        if (*value == '\0' || std::strspn(value, "0123456789") != std::strlen(value)) {
            KV_SVC_MSG_UTF8(trv_svc_handle, wwa_s_general, svc_c_sev_error, QNFWA2089E, value);
            st = 0x1321206e;
            return nullptr;
        }
        level = value;
    }
    return level;
}
