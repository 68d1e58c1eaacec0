// The session library's own serviceability components in place of the
// plug-in's: "wsc" (client), "wsd" (deployment and configuration) and "wsi"
// (session interface), with their sub-component tables.
#include "dvs/dvs_handles.h"
#include "kv/kv_svc.h"
#include "wsc_msgs.h"
#include "wsd_msgs.h"
#include "wsi_msgs.h"

extern "C" {

kv_svc_handle_t dvqlv_client_svc_handle = nullptr;
kv_svc_handle_t dvqlv_deploy_svc_handle = nullptr;
kv_svc_handle_t dvqlv_if_svc_handle = nullptr;

kv_svc_subcomp_t dvqlv_client_svc_table[] = {
    {"core", "kvqlv.core", wsc_descr_core, 0},
    {"admin", "kvqlv.admin", wsc_descr_admin, 0},
    {"azn-svc", "kvqlv.azn-svc", wsc_descr_azn_svc, 0},
    {nullptr, nullptr, 0, 0},
};

kv_svc_subcomp_t dvqlv_deploy_svc_table[] = {
    {"deploy", "kvweb.qlv.deploy", wsd_descr_deploy, 0},
    {"config", "kvweb.qlv.config", wsd_descr_config, 0},
    {"usage", "kvweb.qlv.usage", wsd_descr_usage, 0},
    {"questions", "kvweb.qlv.questions", wsd_descr_questions, 0},
    {"qlvconfig", "kvweb.qlv.qlvconfig", wsd_descr_qlvconfig, 0},
    {"qlvvetra", "kvweb.qlv.qlvvetra", wsd_descr_qlvvetra, 0},
    {nullptr, nullptr, 0, 0},
};

kv_svc_subcomp_t dvqlv_if_svc_table[] = {
    {"keys", "kvqlv.keys", wsi_keys_descr, 0},
    {"interface", "kvqlv.interface", wsi_interface_descr, 0},
    {nullptr, nullptr, 0, 0},
};

// Magic value by which start-up asks for registration without the
// serviceability mutex.
static constexpr unsigned long kStartupMagic = 0x1c0ffee;

void dvs_svc_init(unsigned long magic, unsigned long* status) {
    auto reg = magic == kStartupMagic ? kv_svc_register2 : kv_svc_register;
    *status = 0;
    if (dvqlv_client_svc_handle == nullptr) {
        dvqlv_client_svc_handle = reg(dvqlv_client_svc_table, "wsc", status);
        if (*status != 0) return;
    }
    if (dvqlv_deploy_svc_handle == nullptr) {
        dvqlv_deploy_svc_handle = reg(dvqlv_deploy_svc_table, "wsd", status);
        if (*status != 0) return;
    }
    if (dvqlv_if_svc_handle == nullptr) dvqlv_if_svc_handle = reg(dvqlv_if_svc_table, "wsi", status);
}

}  // extern "C"
