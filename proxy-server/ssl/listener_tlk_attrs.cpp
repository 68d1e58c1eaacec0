// [ssl] "tlk-attr-name" for the HTTPS listeners: any toolkit attribute but
// those the listener sets itself (and FIPS mode processing).
#include "ssl/listener_tlk_attrs.h"

#include <cstdint>

#include "runtime/kvweb_cfgif.h"
#include "server/VortaneMgr.h"
#include "webcore/DVWTLKAttr.h"

namespace {
const int32_t kRefused[] = {416, 420, 415, 426, 221, 428, 427, 222, 313, 223, 312, 435, 315, 201,
                            202, 309, 308, 204, 203, 209, 303, 210, 211, 409, 408, 213, 214, 215,
                            417, 301, 302, 403, 404, 407, 437, 438, 401, 402, 800, 806, 442, 443, -1};
}  // namespace

const int32_t* listener_tlk_attrs_refused() { return kRefused; }

int listener_tlk_attrs_apply(tlk_env_handle environment, const char** failedCall) {
    const kvw_config_interface_data_t where{kvweb_get_config_interface(), config_file_path, "ssl",
                                            "tlk-attr-name", nullptr};
    DVWTLKAttr* attrs = nullptr;
    unsigned long status = DVWTLKAttr_initialize(&where, kRefused, &attrs);
    if (status != 0) {
        *failedCall = "DVWTLKAttr_initialize";
        return static_cast<int>(status);
    }
    status = DVWTLKAttr_apply(attrs, environment);
    DVWTLKAttr_shutdown(&attrs);
    if (status != 0) {
        *failedCall = "DVWTLKAttr_apply";
        return static_cast<int>(status);
    }
    return 0;
}
