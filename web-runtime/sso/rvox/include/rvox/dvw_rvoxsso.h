/* The federated token client: security tokens for single sign-on to
 * junction back ends, issued by a WS-Trust 1.3 security token service for
 * a user whose exported credential (PAC) is sent along. One library handle
 * per process, one client per configuration stanza; a client asks the
 * service for a number of tokens at once.
 *
 * A client stanza holds "rvox-cluster-name" (the token-service cluster,
 * whose members are read from [rvox-cluster:<name>]), "token-type" (a
 * token-type URI, or "kerberos" for the Kerberos token profile's AP-REQ),
 * "applies-to", "renewal-window" (seconds), the optional "service-name" and
 * "preserve-xml-token" (true/false).
 *
 * Every function that returns a status returns 0 on success. */
#ifndef RVOX_DVW_RVOXSSO_H
#define RVOX_DVW_RVOXSSO_H

#include <stdint.h>

#include "azn.h"
#include "dvwsoap/dvw_soap_config.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The configuration record: the configuration interface's table and the
 * data (the configuration file) handed to it. */
typedef dvw_soap_config_interface_t dv_vuruz_config_interface_t;

typedef struct dvw_rvoxsso_handle_s* dvw_rvoxsso_handle_t;
typedef struct dvw_rvoxsso_client_s* dvw_rvoxsso_client_t;

/* One token: the text (malloc'ed, the caller frees it with free) or NULL,
 * and its expiry in seconds since the epoch (0: the service gave none). */
typedef struct dvw_rvoxsso_sec_token {
    char* token;
    int64_t expires;
} dvw_rvoxsso_sec_token_t;

/* The token type "kerberos" stands for. */
#define DVW_RVOXSSO_KERBEROS_TOKEN_TYPE \
    "http://docs.oasis-open.org/wss/oasis-wss-kerberos-token-profile-1.1#GSS_Kerberosv5_AP_REQ"

unsigned long dvw_rvoxsso_init(dvw_rvoxsso_handle_t* handle);
/* The client of the stanza; *client is NULL on failure (0x38A0A12C for a
 * configuration error, or the cluster's status). */
unsigned long dvw_rvoxsso_client_init(dvw_rvoxsso_handle_t handle, const char* stanza,
                                      const dv_vuruz_config_interface_t* config, dvw_rvoxsso_client_t* client);
/* The client's token type, after alias expansion (owned by the client). */
const char* dvw_rvoxsso_token_type(dvw_rvoxsso_client_t client);
/* Seconds before a token's expiry at which it is renewed. */
int32_t dvw_rvoxsso_renewal_window(dvw_rvoxsso_client_t client);
/* Up to count tokens for the credential (its PAC is sent); records the
 * service did not fill are cleared. */
unsigned long dvw_rvoxsso_request_security_token(dvw_rvoxsso_client_t client, azn_creds_h_t creds,
                                                 dvw_rvoxsso_sec_token_t* tokens, int count);
unsigned long dvw_rvoxsso_request_security_token_from_pac(dvw_rvoxsso_client_t client, const char* pac,
                                                          dvw_rvoxsso_sec_token_t* tokens, int count);
unsigned long dvw_rvoxsso_client_shutdown(dvw_rvoxsso_client_t* client);
unsigned long dvw_rvoxsso_shutdown(dvw_rvoxsso_handle_t* handle);

#ifdef __cplusplus
}
#endif
#endif
