// The plug-in's own serviceability components "pic" and "pco" and their
// sub-component tables.
#include "kv/kv_svc.h"
#include "pco_msgs.h"
#include "pic_msgs.h"
#include "svc_internal.h"

extern "C" {

// This handle stays null until kv_svc_init passes its address to registration. The writers return
// at once on a null handle, so anything logged before that call, or after a failed one, is
// dropped.
kv_svc_handle_t kv_zkn_svc_handle = nullptr;
kv_svc_handle_t kv_zkn_config_svc_handle = nullptr;

// Rows are found by position, so a new row belongs just before the terminator; inserting one
// higher up moves the rows below it. "IIS", for example, is row 2, counting from 0. The all-null
// row is needed because the table is handed over without a length.
kv_svc_subcomp_t kv_zkn_svc_table[] = {
    {"Common", "kvsarnik.general", zkn_s_descr_general, 0},
    {"HTTP Parser", "kvsarnik.http", zkn_s_descr_http, 0},
    {"IIS", "kvsarnik.iis", zkn_s_descr_iis, 0},
    {"Config Mgr", "kvsarnik.configmgr", zkn_s_descr_configmgr, 0},
    {"Authorization Server", "kvsarnik.proxy", zkn_s_descr_proxy, 0},
    {"Thread", "kvsarnik.thread", zkn_s_descr_thread, 0},
    {"Module", "kvsarnik.module", zkn_s_descr_module, 0},
    {"Process Mgr", "kvsarnik.processmgr", zkn_s_descr_processmgr, 0},
    {"Proxy Interface", "kvsarnik.proxy-if", zkn_s_descr_proxy_if, 0},
    {"kvzkn-version", "kvsarnik.version", zkn_s_descr_version, 0},
    {"Plugin", "kvsarnik.plugin", zkn_s_descr_plugin, 0},
    {"CDSSO", "kvsarnik.cdsso", zkn_s_descr_cdsso, 0},
    {"Request", "kvsarnik.request", zkn_s_descr_request, 0},
    {"VYN", "kvsarnik.vyn", zkn_s_descr_vyn, 0},
    {"Memory Types", "kvsarnik.memory", zkn_s_descr_memory, 0},
    {"Unprotected Resource Cache", "kvsarnik.urc", zkn_s_descr_urc, 0},
    {"High Precision Timer", "kvsarnik.hpt", zkn_s_descr_hpt, 0},
    {"KVZKN Stats Constants", "kvsarnik.stats", zkn_s_descr_stats, 0},
    {nullptr, nullptr, 0, 0},
};

// The first column may repeat between the tables ("Common" is in both), while the dotted names in
// the second column differ.
kv_svc_subcomp_t kv_zkn_config_svc_table[] = {
    {"Common", "kvsarnik.config", zkn_cfg_s_descr_common, 0},
    {"RC Script", "kvsarnik.config.rc", zkn_cfg_s_descr_rc, 0},
    {"Config Request", "kvsarnik.config.request", zkn_cfg_s_descr_request, 0},
    {"Config Error", "kvsarnik.config.error", zkn_cfg_s_descr_error, 0},
    {"Config GUI", "kvsarnik.config.gui", zkn_cfg_s_descr_gui, 0},
    {"Config Usage", "kvsarnik.config.usage", zkn_cfg_s_descr_usage, 0},
    {nullptr, nullptr, 0, 0},
};

void kv_svc_init(unsigned long magic, unsigned long* status) {
    // Each entry ties the address of a handle to its table and component name, so the three must
    // be changed together.
    static const kvsvc::OwnComponent components[] = {
        {&kv_zkn_svc_handle, kv_zkn_svc_table, "pic"},
        {&kv_zkn_config_svc_handle, kv_zkn_config_svc_table, "pco"},
    };
    // The count comes from the array itself, so another entry is registered without further edits.
    // The outcome is reported only through status.
    kvsvc::register_own_components(components, sizeof components / sizeof components[0], magic, status);
}

}  // extern "C"
