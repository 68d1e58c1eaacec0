/* What a caller hands the "sso-create" and "sso-consume" modules to
 * configure them (the "YT-CONFIG-INFO" value): where to read the
 * configuration and for which kind of token. */
#ifndef SSOTOKEN_SSO_CONFIG_INPUT_H
#define SSOTOKEN_SSO_CONFIG_INPUT_H

#include <stdint.h>

#include "webcore/kvw_config.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SSO_KIND_CDSSO 0u
#define SSO_KIND_ECSSO 1u

typedef struct sso_token_kind {
    uint32_t kind;      /* SSO_KIND_CDSSO or SSO_KIND_ECSSO */
    const char* domain; /* the e-community domain, or NULL for this server's own */
} sso_token_kind_t;

typedef struct sso_config_input {
    const kvw_config_interface_s* config; /* how to read entries and stanzas */
    const char* handle;                   /* the configuration file */
    const char* stanza;                   /* NULL: "cdsso" or "e-community-sso" */
    const char* qualifier;                /* key stanza qualifier (the domain) */
    const sso_token_kind_t* kind;
} sso_config_input_t;

#ifdef __cplusplus
}
#endif
#endif
