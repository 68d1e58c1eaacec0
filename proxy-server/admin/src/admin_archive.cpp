/*
 * Builds the path for a new archive file, stamped with the local time, under the instance's
 * etc/archive directory, and refuses a name that is already taken.
 */
#include "admin/admin_archive.h"

#include <sys/stat.h>

#include <cstdio>
#include <ctime>

#include "dvweb/kvweb_installdir.h"
#include "kv/kv_svc.h"
#include "server/config/kx_config.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"
#include "wyt_msgs.h"

std::string admin_archive_time() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    if (localtime_r(&now, &parts) == nullptr) return {};
    char when[64];
    const size_t n = std::strftime(when, sizeof when, "%y-%m-%d_%H-%M-%S", &parts);
    return std::string(when, n);
}

unsigned long admin_archive_path(const char* kind, std::string* path) {
    const std::string when = admin_archive_time();
    const char* instance = get_kvweb_instance_dir();
    const char* name = kxcfg.vortane_config_instance_name;
    char text[512];
    // No slash is inserted before etc, so the instance directory must bring its own.
    const int n = std::snprintf(text, sizeof text, "%setc/archive/%s/%s_%s.db", instance != nullptr ? instance : "",
                                name != nullptr ? name : "", kind, when.c_str());
    // snprintf returns the length it needed, so 512 or more means the path was cut off.
    if (when.empty() || n < 0 || static_cast<size_t>(n) >= sizeof text) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_error, QNFWA0151E);
        return QNFWA0151E;
    }
    struct stat st {};
    // lstat finds a dangling link too, so such a name also counts as taken. *path is written just
    // on success.
    if (lstat(text, &st) == 0) {
        KV_SVC_MSG(webcore_svc_handle, wyt_s_file, svc_c_sev_warning, QNFYT0760W, text);
        return QNFYT0760W;
    }
    *path = text;
    return 0;
}
