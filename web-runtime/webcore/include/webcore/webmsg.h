/* The reverse proxy's serviceability components: their handles, the
 * sub-component indexes to log with, the one-time message start-up of a
 * program and the per-thread message look-up (with language negotiation for
 * pages sent to browsers). */
#ifndef WEBCORE_WEBMSG_H
#define WEBCORE_WEBMSG_H

#include <stdarg.h>

#include "kv/kv_msg.h"
#include "kv/kv_svc.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Handles, valid after kvwrte_msg_init. */
extern kv_svc_handle_t webcore_svc_handle;  /* "wyt" */
extern kv_svc_handle_t trv_svc_handle;      /* "wwa" */
extern kv_svc_handle_t webmisc_svc_handle;  /* "wwm" */
extern kv_svc_handle_t cdas_svc_handle;     /* "wca" */
extern kv_svc_handle_t dvdsess_svc_handle;  /* "wds" */

/* Sub-component tables (a row with a NULL name ends each). */
extern kv_svc_subcomp_t webcore_svc_table[];
extern kv_svc_subcomp_t trv_svc_table[];
extern kv_svc_subcomp_t webmisc_svc_table[];
extern kv_svc_subcomp_t cdas_svc_table[];
extern kv_svc_subcomp_t dvdsess_svc_table[];

/* Sub-component indexes, in table order. */
enum webcore_svc_subcomp {
    wyt_s_general = 0,
    wyt_s_login,
    wyt_s_pthread,
    wyt_s_rpc,
    wyt_s_file,
    wyt_s_stream,
    wyt_s_socket,
    wyt_s_ssl,
    wyt_s_azn,
    wyt_s_shlib
};

enum trv_svc_subcomp {
    wwa_s_general = 0,
    wwa_s_server,
    wwa_s_mgmt,
    wwa_s_locks,
    wwa_s_http,
    wwa_s_jct,
    wwa_s_ssl,
    wwa_s_idmap,
    wwa_s_isv,
    wwa_s_cache,
    wwa_s_sso,
    wwa_s_cdsso,
    wwa_s_ruvo,
    wwa_s_fsso,
    wwa_s_su,
    wwa_s_bool,
    wwa_s_refresh,
    wwa_s_backwards,
    wwa_s_spnego,
    wwa_s_eai,
    wwa_s_azn,
    wwa_s_credpol,
    wwa_s_audit,
    wwa_s_soap
};

/* One per outside component of the base product whose messages are relayed. */
enum webmisc_svc_subcomp {
    wwm_s_bas = 0,
    wwm_s_cfg,
    wwm_s_acl,
    wwm_s_aud,
    wwm_s_rgy,
    wwm_s_ivc,
    wwm_s_mgr,
    wwm_s_ird,
    wwm_s_sec
};

enum cdas_svc_subcomp {
    wca_s_general = 0,
    wca_s_token,
    wca_s_cert,
    wca_s_xkms,
    wca_s_revpwd
};

enum dvdsess_svc_subcomp {
    wds_s_general = 0,
    wds_s_client,
    wds_s_stsclient,
    wds_s_server
};

/* One-time message start-up of a program: locale, system log, catalog search
 * path, routing file (only when KV_SVC_ROUTING_FILE is not set), program
 * name and the five components. A second call does nothing. Ends the
 * process on failure. */
void kvwrte_msg_init(const char* progname, const char* routing_file);

/* Puts "<dir>/nls/msg/%L/%N.cat" and "<dir>/nls/msg/%L/%N" in front of
 * NLSPATH. Returns 0, or 1 on failure (NULL directory included). */
int webmsg_add_nlspath_dir(const char* dir);

/* Sets the text-services data directory and adds the base installation and
 * this library's installation directory to NLSPATH. Returns 0 or 1. */
int init_nlspath(void);

/* Registers one component and defines its message table; the handle is
 * stored in *handle, the status in *status. */
void webmsg_init_catalog(const char* component, kv_svc_subcomp_t* table,
                         const kv_msg_table_row_t* messages, unsigned int count,
                         kv_svc_handle_t* handle, unsigned long* status);

/* Text of a message in the first language of an Accept-Language style list
 * that has one. *chosen_locale (when not NULL) receives a new string with the
 * locale used, or NULL for the process locale; free it with free(). The text
 * belongs to the calling thread's cache. */
const char* webmsg_get_msg_full(const char* languages, unsigned long number,
                                char** chosen_locale);
const char* webmsg_get_msg(const char* languages, unsigned long number);
/* Text in the process locale. */
const char* kvw_i18n_msg(unsigned long number);
/* Text for one operating-system locale name. */
const char* webmsg_get_msg_oslocale(const char* locale, unsigned long number);
/* The text of webmsg_get_msg_oslocale formatted (UTF-8) into a new string
 * that the caller frees; an unformatted copy when formatting fails. */
char* webmsg_oslocale_vsprintf(const char* locale, unsigned long number, va_list args);
char* webmsg_oslocale_sprintf(const char* locale, unsigned long number, ...);

#ifdef __cplusplus
}
#endif
#endif
