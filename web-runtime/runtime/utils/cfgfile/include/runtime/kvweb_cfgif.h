/* The runtime library's configuration interface tables. Libraries read the
 * proxy's stanza configuration through one of them without knowing the
 * reader: the plain table reads exactly the stanza asked for ("stanza", or
 * "stanza:qualifier" when a qualifier is given); the qualified table reads
 * an entry from "stanza:qualifier" and falls back to the plain "stanza" when
 * the qualified one has no value. */
#ifndef RUNTIME_KVWEB_CFGIF_H
#define RUNTIME_KVWEB_CFGIF_H

#include "webcore/kvw_config.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Process-wide tables, built once on first request. */
const kvw_config_interface_s* kvweb_get_config_interface(void);
const kvw_config_interface_s* kvweb_get_qualified_config_interface(void);

/* All values of the run of entries with the key (NULL-terminated array the
 * caller releases with kvweb_release_entry_data). A missing entry is
 * reported unless `optional` is non-zero. True only when a value was found. */
bool kvweb_load_entry(const char* config_file, const char* stanza, const char* qualifier,
                      const char* key, char*** values, int optional);
/* As kvweb_load_entry from "stanza:qualifier", then from "stanza". The
 * qualified attempt never reports a missing entry; the plain one does unless
 * `optional` is non-zero. */
bool kvweb_load_qualified_entry(const char* config_file, const char* stanza,
                                const char* qualifier, const char* key, char*** values,
                                int optional);
void kvweb_release_entry_data(char** values);
/* Every entry of the stanza ("stanza:qualifier" with a qualifier, no
 * fall-back), as pairs ending with {NULL, NULL}. */
bool kvweb_load_stanza(const char* config_file, const char* stanza, const char* qualifier,
                       kvw_stanza_pair_t** pairs);
void kvweb_release_stanza_data(kvw_stanza_pair_t* pairs);

#ifdef __cplusplus
}
#endif
#endif
