/* The installation's directories by kind, the base runtime's paths and the
 * message directory that fits the user's locale. Every default moves with
 * the installation root (kv_get_path). */
#ifndef ZKN_PATH_H
#define ZKN_PATH_H

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    ZKN_BIN_DIR = 0,
    ZKN_ETC_DIR = 1,
    ZKN_LOG_DIR = 2,
    ZKN_SBIN_DIR = 3,
    ZKN_LIB_DIR = 4,
    ZKN_HTML_LOCALE_DIR = 5,
    ZKN_DB_DIR = 6,
    ZKN_KEYTAB_DIR = 7,
    ZKN_INIT_DIR = 8,
    ZKN_RC3_DIR = 9,
    ZKN_SM_DIR = 10,
    ZKN_PLUGIN_LIB_DIR = 11,
    ZKN_NLS_MSG_DIR = 12,
    ZKN_NQE_DIR = 13,
    ZKN_NLS_HTML_DIR = 14,
    ZKN_WEBRTE_LIB_DIR = 15,
    ZKN_VAR_LOG_DIR = 16,
    ZKN_DB_LAST_ENTRY = 17
} zkn_dir_type_t;

/* Once per process (later calls do nothing): the base runtime's paths and
 * the computed kinds 2 and 5. zkn_get_path runs it when nobody did. */
void zkn_path_initialize(void);
/* The kind's directory, ending in "/", or NULL when the kind has none. A kind
 * outside 0-16 ends the process. */
const char* zkn_get_path(int dir_type);
/* The base runtime's installation root. */
const char* zkn_get_kv_path(void);
/* A base-runtime path by its key ("/opt/Quellmark", the text-services data
 * directory, or the "#kv_undefined_kv_qcd_*" keys of the common directory);
 * NULL when unset or unknown. */
const char* zkn_get_kv_path_by_key(const char* key);
/* A new path (free() it) of base's subdirectory that fits the message
 * locale, or a copy of base; NULL when memory runs out. */
char* zkn_getlocaledir(const char* base);

#ifdef __cplusplus
}
#endif
#endif
