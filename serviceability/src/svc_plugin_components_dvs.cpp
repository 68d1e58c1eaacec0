// The session library's own serviceability components in place of the
// plug-in's: "wsc" (client), "wsd" (deployment and configuration) and "wsi"
// (session interface), with their sub-component tables.
#include "dvs/dvs_handles.h"
#include "kv/kv_svc.h"
#include "svc_internal.h"
#include "wsc_msgs.h"
#include "wsd_msgs.h"
#include "wsi_msgs.h"

extern "C" {

// All three handles start null and are filled through their addresses in dvs_svc_init. Until then
// the writers ignore calls made with them.
kv_svc_handle_t dvqlv_client_svc_handle = nullptr;
kv_svc_handle_t dvqlv_deploy_svc_handle = nullptr;
kv_svc_handle_t dvqlv_if_svc_handle = nullptr;

// The null row ends the table, since no row count goes with it. Keep it last and keep the order of
// the rows, which are addressed by index.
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

// The description codes here are named in another pattern (wsi_keys_descr) than those of the two
// tables above.
kv_svc_subcomp_t dvqlv_if_svc_table[] = {
    {"keys", "kvqlv.keys", wsi_keys_descr, 0},
    {"interface", "kvqlv.interface", wsi_interface_descr, 0},
    {nullptr, nullptr, 0, 0},
};

// Both magic and status are passed on untouched, so the caller learns of a failure only from
// status.
void dvs_svc_init(unsigned long magic, unsigned long* status) {
    static const kvsvc::OwnComponent components[] = {
        {&dvqlv_client_svc_handle, dvqlv_client_svc_table, "wsc"},
        {&dvqlv_deploy_svc_handle, dvqlv_deploy_svc_table, "wsd"},
        {&dvqlv_if_svc_handle, dvqlv_if_svc_table, "wsi"},
    };
    // With the three entries above, the division yields 3.
    kvsvc::register_own_components(components, sizeof components / sizeof components[0], magic, status);
}

}  // extern "C"
