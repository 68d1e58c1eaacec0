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

/* Maps an absolute default path to its installed place: "<root><path>" when a
 * root is set, else the path itself. A named key ("#...") or a relative path
 * has no installed place here and gives NULL, as does NULL. The result is
 * owned by the library and stays valid for the life of the process. */
const char* kv_get_path(const char* default_path);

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
