/* The runtime library's four serviceability components, their handles and
 * sub-component indexes, and the one-time message start-up of a reverse-proxy
 * program (which also sets up the libraries below this one). */
#ifndef DVWEB_RUNTIME_MSG_H
#define DVWEB_RUNTIME_MSG_H

#include "kv/kv_svc.h"

#ifdef __cplusplus
extern "C" {
#endif

/* NULL until webmsg_init ran. */
extern kv_svc_handle_t rba_svc_handle;       /* "qpx" */
extern kv_svc_handle_t nsupper_svc_handle;   /* "wns" */
extern kv_svc_handle_t adm_svc_handle;       /* "wad" */
extern kv_svc_handle_t dvweb_cfg_svc_handle; /* "wcf" */

extern kv_svc_subcomp_t rba_svc_table[];
extern kv_svc_subcomp_t nsupper_svc_table[];
extern kv_svc_subcomp_t adm_svc_table[];
extern kv_svc_subcomp_t dvweb_cfg_svc_table[];

enum rba_svc_subcomp { rba_s_eas = 0 };

enum nsupper_svc_subcomp {
    wns_s_general = 0,
    wns_s_io,
    wns_s_mimetype,
    wns_s_compress,
    wns_s_http,
    wns_s_templates,
    wns_s_authn,
    wns_s_session,
    wns_s_httperrs,
    wns_s_arm,
    wns_s_interface
};

enum adm_svc_subcomp {
    wad_s_general = 0,
    wad_s_config,
    wad_s_upgrade,
    wad_s_junction,
    wad_s_arm,
    wad_s_waf
};

enum dvweb_cfg_svc_subcomp {
    wcf_s_common = 0,
    wcf_s_rc,
    wcf_s_request,
    wcf_s_error,
    wcf_s_gui,
    wcf_s_usage
};

/* Sets up messages for the program and the libraries below: "KVWEBDIR",
 * the utility library's message start-up with the instance's routing file,
 * the session client's messages and the four components. Only the first
 * call does anything; returns 1. A component that cannot be registered
 * aborts the process (the message system is not usable to say why). */
int webmsg_init(const char* program_name);

#ifdef __cplusplus
}
#endif
#endif
