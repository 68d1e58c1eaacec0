// Handles and sub-component tables of the runtime library's components. The
// description of each row is its trace name, which is also the text of its
// description message.
#include "dvweb/runtime_msg.h"

#include "rba_msgs.h"
#include "wad_msgs.h"
#include "wcf_msgs.h"
#include "wns_msgs.h"

extern "C" {

kv_svc_handle_t rba_svc_handle = nullptr;
kv_svc_handle_t nsupper_svc_handle = nullptr;
kv_svc_handle_t adm_svc_handle = nullptr;
kv_svc_handle_t dvweb_cfg_svc_handle = nullptr;

kv_svc_subcomp_t rba_svc_table[] = {
    {"eas", "kvweb.nrox", rba_eas_descr, 16},
    {nullptr, nullptr, 0, 0},
};

kv_svc_subcomp_t nsupper_svc_table[] = {
    {"general", "kvweb.wns.general", wns_general_descr, 16},
    {"io", "kvweb.wns.io", wns_io_descr, 16},
    {"mimetype", "kvweb.wns.mimetype", wns_mimetype_descr, 16},
    {"compress", "kvweb.wns.compress", wns_compress_descr, 0},
    {"http", "kvweb.wns.http", wns_http_descr, 16},
    {"templates", "kvweb.wns.templates", wns_templates_descr, 0},
    {"authn", "kvweb.wns.authn", wns_authn_descr, 0},
    {"session", "kvweb.wns.session", wns_session_descr, 0},
    {"httperrs", "kvweb.wns.httperrs", wns_httperrs_descr, 16},
    {"arm", "kvweb.wns.arm", wns_arm_descr, 16},
    {"interface", "kvweb.wns.interface", wns_interface_descr, 16},
    {nullptr, nullptr, 0, 0},
};

kv_svc_subcomp_t adm_svc_table[] = {
    {"general", "kvweb.adm.general", wad_general_descr, 16},
    {"config", "kvweb.adm.config", wad_config_descr, 0},
    {"upgrade", "kvweb.adm.upgrade", wad_upgrade_descr, 16},
    {"junction", "kvweb.adm.junction", wad_junction_descr, 16},
    {"arm", "kvweb.adm.arm", wad_arm_descr, 16},
    {"waf", "kvweb.waf", wad_waf_descr, 0},
    {nullptr, nullptr, 0, 0},
};

kv_svc_subcomp_t dvweb_cfg_svc_table[] = {
    {"Common", "dvweb.config", wcf_common_descr, 16},
    {"RC", "dvweb.config.rc", wcf_rc_descr, 16},
    {"Request", "dvweb.config.request", wcf_request_descr, 16},
    {"Error", "dvweb.config.error", wcf_error_descr, 16},
    {"GUI", "dvweb.config.gui", wcf_gui_descr, 16},
    {"Usage", "dvweb.config.usage", wcf_usage_descr, 16},
    {nullptr, nullptr, 0, 0},
};

}  // extern "C"
