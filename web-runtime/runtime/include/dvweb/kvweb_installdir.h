/* Where the product is installed, where its instance data lives, and the
 * directory of the running instance (derived from the configuration file
 * name), under which relative paths are resolved. Paths carry a trailing
 * "/". The default locations move below the installation root when one is
 * set (kv_get_path). */
#ifndef DVWEB_KVWEB_INSTALLDIR_H
#define DVWEB_KVWEB_INSTALLDIR_H

#ifdef __cplusplus
extern "C" {
#endif

/* "/opt/kvweb/"; determined with the data directory on first use. */
const char* get_kvweb_install_dir(void);
/* The "data-path" entry of stanza "kvweb" in "/etc/zel.conf": NULL when the
 * file cannot be opened or has no such entry, "" for an empty value. */
const char* get_kvweb_data_dir(void);
/* From a configuration file name such as "etc/vortaned-web1.conf": the data
 * directory, "/", the text after the first "-" less its last 5 characters
 * (".conf"), "/". NULL (and nothing set) without a data directory or a
 * "-". Meant for start-up, before other threads exist. */
const char* set_kvweb_instance_dir(const char* config_file_name);
/* The instance directory when one was set, else the installation directory. */
const char* get_kvweb_instance_dir(void);

/* The derivation of set_kvweb_instance_dir alone: a new text (free()) or
 * NULL. */
char* kvweb_derive_instance_dir(const char* data_dir, const char* config_file_name);

#ifdef __cplusplus
}
#endif
#endif
