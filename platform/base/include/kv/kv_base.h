/* The base runtime's path look-up. Default installation paths ("/opt/kvweb/...",
 * "/var/kvweb/...", "/opt/Quellmark/...") are written into the code; an
 * installation root set in the environment variable KV_INSTALL_ROOT (or
 * compiled in as KV_DEFAULT_INSTALL_ROOT) moves them all below another
 * directory, so that tests and local runs need no root rights. */
#ifndef KV_BASE_H
#define KV_BASE_H

#ifdef __cplusplus
extern "C" {
#endif

/* Name of the environment variable that overrides the compiled-in root. */
#define KV_INSTALL_ROOT_ENV "KV_INSTALL_ROOT"

/* The installation root in force: the environment variable when set (even to
 * ""), else the compiled-in default. "" means the real paths. The text stays
 * valid for the life of the process. */
const char* kv_get_install_root(void);

/* Statuses of the base runtime's services. */
#define KV_BASE_S_BAD_ARGUMENT 0x308fd001ul
/* No common directory is configured. */
#define KV_BASE_S_NO_COMMON_DIR 0x308fd002ul

/* Named paths of the common directory that the installation's products
 * share ("bexolin_common_dir" of stanza [kvrte] in
 * "/opt/Quellmark/etc/kv.conf", moved with the installation root like a
 * configured path). Unset (NULL from kv_get_path) unless configured; the
 * base and log directories only after kv_bexolin_common_directory_init. */
#define KV_PATH_KEY_KV_QCD_ROOT "#kv_undefined_kv_qcd_root"
/* The common log directory as set for the whole machine: property
 * "bexolin_common_dir" of the common directory's properties file (the path of
 * key KV_PATH_KEY_QCD_CFG_FILE, "/opt/Quellmark/etc/log.properties" moved
 * with the installation root). Products compare it with their own record. */
#define KV_PATH_KEY_QCD_ROOT "#kv_undefined_qcd_root"
#define KV_PATH_KEY_QCD_CFG_FILE "#qcd_cfg_file"
#define KV_PATH_KEY_KV_QCD_BASE "#kv_undefined_kv_qcd_base" /* root + "/" + prefix */
#define KV_PATH_KEY_KV_QCD_LOGS "#kv_undefined_kv_qcd_logs" /* base + "/logs" */

/* Maps an absolute default path to its installed place: "<root><path>" when a
 * root is set, else the path itself. A named key above gives its path (NULL
 * when unset); any other key or a relative path has no installed place here
 * and gives NULL, as does NULL. The result is owned by the library and stays
 * valid for the life of the process. */
const char* kv_get_path(const char* default_path);

/* Initialises the calling product's part of the common directory for its
 * message prefix ("DVZ"): its base and log directories become known. Creates
 * nothing. KV_BASE_S_NO_COMMON_DIR when none is configured,
 * KV_BASE_S_BAD_ARGUMENT for a prefix that is empty or holds "/". */
unsigned long kv_bexolin_common_directory_init(const char* prefix);

/* Initialises the base runtime's message service for a program (its base
 * name names it); KV_BASE_S_BAD_ARGUMENT for NULL or "". */
unsigned long ytmsg_init(const char* program);
/* The program name ytmsg_init was given, or NULL before. */
const char* ytmsg_program_name(void);

/* A copy of text kept for the life of the process (one per distinct text). */
const char* kv_intern_text(const char* text);

/* A path taken from a configuration file: when it lies below one of the
 * product's default installation trees ("/opt/kvweb", "/var/kvweb",
 * "/opt/kvsarnik", "/var/kvsarnik", "/opt/Quellmark", "/opt/Corvane"), it
 * moves with the installation root like a default path; any other text is
 * given back as it is (the same pointer). A mapped result is owned by the
 * library and stays valid for the life of the process. */
const char* kv_map_configured_path(const char* path);

/* The installation's TLS compliance mode ("tls-compliance" of stanza [ssl] in
 * "/opt/Quellmark/etc/kv.conf"; "none" when not set). Read once; the text
 * stays valid for the life of the process. */
const char* getCompliance(void);

#ifdef __cplusplus
}
#endif
#endif
