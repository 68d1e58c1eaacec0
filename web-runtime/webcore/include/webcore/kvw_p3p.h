/* The P3P compact-policy header: administrators describe the site's privacy
 * policy in one stanza with readable words; it is turned into the header
 * value once, at configuration time. */
#ifndef WEBCORE_KVW_P3P_H
#define WEBCORE_KVW_P3P_H

#include "webcore/kvw_config.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Reads the stanza through the interface and builds the header value:
 * "p3p-element" entries copied in order, each followed by ", ", then
 * CP="<tokens>" when the policy words give any tokens. Returns 0 with
 * *header a new text (free it) or NULL when the stanza configures nothing;
 * otherwise the status of "The configuration for P3P HTTP header insertion
 * is invalid." (or of "Cannot allocate memory") with *header NULL. */
unsigned long kvw_p3p_header_config(const kvw_config_interface_s* config, const char* path,
                                    const char* stanza, const char* qualifier, char** header);

#ifdef __cplusplus
}
#endif
#endif
