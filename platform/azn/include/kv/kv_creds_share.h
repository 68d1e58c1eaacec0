// Credentials shared instead of copied: what a request reads for its life
// (its session's credential, the unauthenticated one of its client) is held,
// not copied, and the principal name the request log shows is kept with the
// credential. Apart from azn.h so that only their users see them.
#ifndef KV_CREDS_SHARE_H
#define KV_CREDS_SHARE_H

#include <stddef.h>

#include "azn.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sharing a credential instead of copying it. *shared is creds itself, held
 * once more: each holder deletes its hold (azn_creds_delete), and the last
 * one ends the credential. A shared credential is read by all its holders
 * and changed by none: azn_creds_set_attr_value_string, azn_creds_modify
 * into it and azn_id_get_creds2 into it fail while it has another holder;
 * a holder that must change it takes a copy (azn_creds_copy) first. */
azn_status_t azn_creds_share(azn_creds_h_t creds, azn_creds_h_t* shared);
/* 1 when more than one holder holds the credential, else 0. */
int azn_creds_is_shared(azn_creds_h_t creds);
/* As azn_creds_copy_with_strings, but the credential may be one the thread
 * keeps for the same strings over the same credential, shared (see
 * azn_creds_share): the caller deletes it and never changes it. */
azn_status_t azn_creds_share_with_strings(azn_creds_h_t creds, const azn_creds_string_t* strings,
                                          unsigned int count, azn_creds_h_t* shared);
/* The credential's principal name (azn_cred_principal_name) in place, kept
 * with the credential when first asked: valid while the caller holds the
 * credential and it is not changed. Not NUL-terminated. */
azn_status_t azn_creds_principal_name(azn_creds_h_t creds, const char** text, size_t* length);

#ifdef __cplusplus
}
#endif

#endif
