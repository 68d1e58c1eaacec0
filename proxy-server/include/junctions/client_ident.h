// What the rest of the proxy asks of a request's client identity: the
// authenticated user's names, groups and registry DN, the client's address,
// and whether it holds a permission on a protected object. Returned texts are
// new and the caller frees them (free()).
#ifndef JUNCTIONS_CLIENT_IDENT_H
#define JUNCTIONS_CLIENT_IDENT_H

#include "http/server/tarv_client_ident.h"

// An administrative caller around a credential (kind 3, secure).
void admin_client_ident_build(tarv_client_ident_s_t* ident, azn_creds_h_t creds);
// Replaces the credential and the user name. The identity takes the
// caller's hold of the credential and lets its previous hold go (a
// credential shared with it arrives as the same handle again).
void client_ident_insert_auth_data(tarv_client_ident_s_t* ident, azn_creds_h_t creds,
                                   const char* userName, unsigned long* status);

char* client_ident_get_login_name(const tarv_client_ident_s_t* ident);
// Null without a credential or for an unauthenticated one.
char* client_ident_get_name(const tarv_client_ident_s_t* ident, unsigned long* status);
// "unauthenticated" for a user without a name.
char* client_ident_get_dn(const tarv_client_ident_s_t* ident, unsigned long* status);
// Null-terminated arrays of group names, or null when there are none.
char** client_creds_get_group_list(azn_creds_h_t creds, unsigned long* status, void* unused);
char** client_ident_get_group_list(const tarv_client_ident_s_t* ident, unsigned long* status,
                                   void* unused);
void client_creds_free_group_list(char** groups);
void client_ident_free_group_list(const tarv_client_ident_s_t* ident, char** groups);
// "g1","g2" (each quoted, comma-joined), or null when there are none.
char* client_ident_get_groups(const tarv_client_ident_s_t* ident, unsigned long* status);
bool client_ident_check_perms_on_object(tarv_client_ident_s_t* ident, unsigned long permission,
                                        const char* path, unsigned long* status);
char* client_ident_extract_ipv4_address(const tarv_client_ident_s_t* ident);
void client_ident_get_remote_address(const tarv_client_ident_s_t* ident, char** ipv4, char** ipv6);

#endif
