// The five serviceability components of the reverse proxy: handles and
// sub-component tables. The description of each row is its trace name, which
// is also the text of its description message.
#include "webcore/webmsg.h"

#include "wca_msgs.h"
#include "wds_msgs.h"
#include "wwa_msgs.h"
#include "wwm_msgs.h"
#include "wyt_msgs.h"

extern "C" {

kv_svc_handle_t webcore_svc_handle = nullptr;
kv_svc_handle_t trv_svc_handle = nullptr;
kv_svc_handle_t webmisc_svc_handle = nullptr;
kv_svc_handle_t cdas_svc_handle = nullptr;
kv_svc_handle_t dvdsess_svc_handle = nullptr;

kv_svc_subcomp_t webcore_svc_table[] = {
    {"general", "kvweb.wco.general", wyt_general_descr, 16},
    {"login", "kvweb.wco.login", wyt_login_descr, 16},
    {"pthread", "kvweb.wco.pthread", wyt_pthread_descr, 16},
    {"rpc", "kvweb.wco.rpc", wyt_rpc_descr, 16},
    {"file", "kvweb.wco.file", wyt_file_descr, 16},
    {"stream", "kvweb.wco.stream", wyt_stream_descr, 16},
    {"socket", "kvweb.wco.socket", wyt_socket_descr, 0},
    {"ssl", "kvweb.wco.ssl", wyt_ssl_descr, 16},
    {"azn", "kvweb.wco.azn", wyt_azn_descr, 0},
    {"shlib", "kvweb.wco.shlib", wyt_shlib_descr, 16},
    {nullptr, nullptr, 0, 0},
};

kv_svc_subcomp_t trv_svc_table[] = {
    {"general", "kvweb.wan.general", wwa_general_descr, 0},
    {"server", "kvweb.wan.server", wwa_server_descr, 0},
    {"mgmt", "kvweb.wan.mgmt", wwa_mgmt_descr, 16},
    {"locks", "kvweb.wan.lock", wwa_lock_descr, 16},
    {"http", "kvweb.wan.http", wwa_http_descr, 0},
    {"jct", "kvweb.wan.jct", wwa_jct_descr, 16},
    {"ssl", "kvweb.wan.ssl", wwa_ssl_descr, 0},
    {"idmap", "kvweb.wan.idmap", wwa_idmap_descr, 16},
    {"isv", "kvweb.wan.isv", wwa_isv_descr, 16},
    {"cache", "kvweb.wan.cache", wwa_cache_descr, 0},
    {"sso", "kvweb.wan.sso", wwa_sso_descr, 16},
    {"cdsso", "kvweb.wan.cdsso", wwa_cdsso_descr, 16},
    {"ruvo", "kvweb.wan.ruvo", wwa_ruvo_descr, 0},
    {"fsso", "kvweb.wan.fsso", wwa_fsso_descr, 0},
    {"su", "kvweb.wan.su", wwa_su_descr, 16},
    {"bool", "kvweb.wan.bool", wwa_bool_descr, 0},
    {"refresh", "kvweb.wan.refresh", wwa_refresh_descr, 16},
    {"backwards", "kvweb.wan.backwards", wwa_backwards_descr, 16},
    {"spnego", "kvweb.wan.spnego", wwa_spnego_descr, 0},
    {"eai", "kvweb.wan.eai", wwa_eai_descr, 0},
    {"azn", "kvweb.wan.azn", wwa_azn_descr, 0},
    {"credpol", "kvweb.wan.credpol", wwa_credpol_descr, 16},
    {"audit", "kvweb.wan.audit", wwa_audit_descr, 16},
    {"soap", "kvweb.wan.soap", wwa_soap_descr, 16},
    {nullptr, nullptr, 0, 0},
};

// One row per outside component of the base product whose messages the
// proxy relays.
kv_svc_subcomp_t webmisc_svc_table[] = {
    {"bas", "kvweb.wms.bas", wwm_bas_descr, 16},
    {"cfg", "kvweb.wms.cfg", wwm_cfg_descr, 16},
    {"acl", "kvweb.wms.acl", wwm_acl_descr, 16},
    {"aud", "kvweb.wms.aud", wwm_aud_descr, 16},
    {"rgy", "kvweb.wms.rgy", wwm_rgy_descr, 16},
    {"ivc", "kvweb.wms.ivc", wwm_ivc_descr, 16},
    {"mgr", "kvweb.wms.mgr", wwm_mgr_descr, 16},
    {"ird", "kvweb.wms.ird", wwm_ird_descr, 16},
    {"sec", "kvweb.wms.sec", wwm_sec_descr, 16},
    {nullptr, nullptr, 0, 0},
};

kv_svc_subcomp_t cdas_svc_table[] = {
    {"general", "kvweb.cas.general", wca_general_descr, 0},
    {"token", "kvweb.cas.token", wca_token_descr, 16},
    {"cert", "kvweb.cas.cert", wca_cert_descr, 16},
    {"xkms", "kvweb.cas.xkms", wca_xkms_descr, 16},
    {"revpwd", "kvweb.cas.revpwd", wca_revpwd_descr, 16},
    {nullptr, nullptr, 0, 0},
};

kv_svc_subcomp_t dvdsess_svc_table[] = {
    {"general", "kvweb.vuruz.general", wds_vuruz_general_descr, 16},
    {"client", "kvweb.vuruz.client", wds_vuruz_client_descr, 16},
    {"stsclient", "kvweb.sts.client", wds_sts_client_descr, 16},
    {"server", "kvweb.vuruz.server", wds_vuruz_server_descr, 16},
    {nullptr, nullptr, 0, 0},
};

}  // extern "C"
