/* The policy store a reverse proxy configuration file names: the
 * directory of [aznapi-configuration] db-file, relative to the file's own
 * directory. Apart from the credential calls, whose names clash with the
 * registry adapter's, for programs that only need to find the store. */
#ifndef KV_BEXA_CONFIG_STORE_H
#define KV_BEXA_CONFIG_STORE_H

#ifdef __cplusplus
extern "C" {
#endif

/* *directory is a new text the caller frees. 0, or the code
 * bexa_create_domain_handle gives for the same file. */
int bexa_config_store(const char* config_file, char** directory);

#ifdef __cplusplus
}
#endif

#endif
