// Loading the trampoline and handing it the table of entry points.
#include <memory>

#include "admin/webadmin.h"
#include "kv/kv_base.h"
#include "kv/kv_svc.h"
#include "dvweb/runtime_msg.h"
#include "wad_msgs.h"
#include "zfc/ZSharedLibrary.h"

const webadmin_funcs_t webadmin_funcs = {
    webadmin_azn_service_initialize, webadmin_azn_service_shutdown,   webadmin_azn_admin_get_object,
    webadmin_azn_admin_get_objectlist, webadmin_azn_admin_perform_task, webadmin_azn_admin_get_tasklist,
};

namespace {

constexpr const char* kLibraryDefaultPath = "/opt/kvweb/lib/libkxadmin.so";

// The loaded trampoline. The authorization runtime loads the same file by
// its name ("libkxadmin.so", the library's soname) and so finds this copy,
// with the table already installed.
class sharedLib : public ZSharedLibrary_7_0_0 {
public:
    explicit sharedLib(const char* path) : ZSharedLibrary_7_0_0(path) {
        auto setup = reinterpret_cast<webadmin_setup_fn>(resolve("webadmin_setup"));
        setup(&webadmin_funcs);
    }
};

std::unique_ptr<sharedLib> webadmin_lib;

}  // namespace

const char* webadmin_library_path() {
    const char* path = kv_get_path(kLibraryDefaultPath);
    return path != nullptr ? path : kLibraryDefaultPath;
}

unsigned long webadmin_svc_setup() {
    try {
        webadmin_lib = std::make_unique<sharedLib>(webadmin_library_path());
    } catch (const ZSharedLibraryException_7_0_0& e) {
        // Without the trampoline the server runs; its tasks are unavailable.
        KV_SVC_MSG(adm_svc_handle, wad_s_general, svc_c_sev_warning, QNFAD0317W, webadmin_library_path(), e.what());
    }
    return 0;
}

unsigned long webadmin_svc_shutdown() {
    webadmin_lib.reset();
    return 0;
}

bool webadmin_svc_loaded() { return webadmin_lib != nullptr; }
