// The plug-in's own serviceability components "pic" and "pco" and their
// sub-component tables.
#include "kv/kv_svc.h"
#include "pco_msgs.h"
#include "pic_msgs.h"

extern "C" {

kv_svc_handle_t kv_zkn_svc_handle = nullptr;
kv_svc_handle_t kv_zkn_config_svc_handle = nullptr;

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

kv_svc_subcomp_t kv_zkn_config_svc_table[] = {
    {"Common", "kvsarnik.config", zkn_cfg_s_descr_common, 0},
    {"RC Script", "kvsarnik.config.rc", zkn_cfg_s_descr_rc, 0},
    {"Config Request", "kvsarnik.config.request", zkn_cfg_s_descr_request, 0},
    {"Config Error", "kvsarnik.config.error", zkn_cfg_s_descr_error, 0},
    {"Config GUI", "kvsarnik.config.gui", zkn_cfg_s_descr_gui, 0},
    {"Config Usage", "kvsarnik.config.usage", zkn_cfg_s_descr_usage, 0},
    {nullptr, nullptr, 0, 0},
};

// Magic value by which the library's own start-up asks for registration
// without the serviceability mutex.
static constexpr unsigned long kStartupMagic = 0x1c0ffee;

void kv_svc_init(unsigned long magic, unsigned long* status) {
    auto reg = magic == kStartupMagic ? kv_svc_register2 : kv_svc_register;
    *status = 0;
    if (kv_zkn_svc_handle == nullptr) {
        kv_zkn_svc_handle = reg(kv_zkn_svc_table, "pic", status);
        if (*status != 0) return;
    }
    if (kv_zkn_config_svc_handle == nullptr)
        kv_zkn_config_svc_handle = reg(kv_zkn_config_svc_table, "pco", status);
}

}  // extern "C"
