/* How the SOAP client library reads its configuration: through a table of
 * the four configuration operations (load entry, release entry data, load
 * stanza, release stanza data; the library calls only the first two) and
 * the configuration context they are given, which is also a configuration
 * file the typed loader reads (for protected values). The runtime library's
 * qualified table (kvweb_get_qualified_config_interface) reads a key from
 * "stanza:cluster" and falls back to "stanza", as the library expects. */
#ifndef DVWSOAP_DVW_SOAP_CONFIG_H
#define DVWSOAP_DVW_SOAP_CONFIG_H

#include "webcore/kvw_config.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dvw_soap_config_interface {
    const kvw_config_interface_s* functions;
    const char* context; /* the configuration file */
} dvw_soap_config_interface_t;

#ifdef __cplusplus
}
#endif
#endif
