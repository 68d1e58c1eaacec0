/* The administration calls of the configuration programs over the local
 * policy store of the management domain (the store of the administrator's
 * context, ytadmin_context_createdefault2): the administrator's login,
 * object spaces, protected objects, ACLs, groups and the registration of a
 * server. Every call first logs the context's user in at the store (a user
 * with a password that verifies and an account that is valid); calls that
 * change the store also require membership of "yt-admin". Changes are made
 * under the store's lock file and written by atomic rename.
 *
 * Calls return 1 on success and 0 on failure with a response whose first
 * message code is 1 when the object exists already, ENOENT when something
 * named does not exist, EACCES for a refused login or right, else another
 * errno value. Release responses and returned texts with ytadmin_free. */
#ifndef YTADMIN_POLICY_H
#define YTADMIN_POLICY_H

#include "ytadmin.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Reason code of a failure because the object exists already. */
#define YTADMIN_REASON_EXISTS 1ul

/* Logs the context's user in at the store (no right needed). */
int ytadmin_context_login(ytadmin_context* context, ytadmin_response** response);

int ytadmin_objectspace_create(ytadmin_context* context, const char* name, int type, const char* description,
                               ytadmin_response** response);
int ytadmin_protobj_create(ytadmin_context* context, const char* name, int type, const char* description,
                           ytadmin_response** response);
int ytadmin_protobj_delete(ytadmin_context* context, const char* name, ytadmin_response** response);
int ytadmin_protobj_attachacl(ytadmin_context* context, const char* object, const char* acl,
                              ytadmin_response** response);
/* Whether the context's user holds every permission letter on the object
 * (through the ACL that governs it): *result 0 permitted, 1 not. */
int ytadmin_protobj_access(ytadmin_context* context, const char* object, const char* permissions, int* result,
                           ytadmin_response** response);

int ytadmin_acl_create(ytadmin_context* context, const char* name, ytadmin_response** response);
int ytadmin_acl_setdescription(ytadmin_context* context, const char* name, const char* description,
                               ytadmin_response** response);
int ytadmin_acl_setgroup(ytadmin_context* context, const char* acl, const char* group, const char* permissions,
                         ytadmin_response** response);
int ytadmin_acl_setuser(ytadmin_context* context, const char* acl, const char* user, const char* permissions,
                        ytadmin_response** response);
int ytadmin_acl_setanyother(ytadmin_context* context, const char* acl, const char* permissions,
                            ytadmin_response** response);
int ytadmin_acl_setunauth(ytadmin_context* context, const char* acl, const char* permissions,
                          ytadmin_response** response);

/* The group's registry name (DN) as a new text ("" when it has none). */
int ytadmin_group_get(ytadmin_context* context, const char* name, char** dn, ytadmin_response** response);
int ytadmin_group_create2(ytadmin_context* context, const char* name, const char* dn, const char* common_name,
                          const char* container, ytadmin_response** response);
int ytadmin_group_setdescription(ytadmin_context* context, const char* name, const char* description,
                                 ytadmin_response** response);
int ytadmin_group_removemember(ytadmin_context* context, const char* group, const char* member,
                               ytadmin_response** response);

/* Registers a server: its principal "<server_name>/<host>" with the
 * password given (never stored in clear: its salted hash in the store, the
 * value itself as the protected [aznapi-configuration] kv-user-pwd of the
 * configuration file), its membership of the groups, the entries
 * [aznapi-configuration] kv-user-name (the principal) and azn-app-host (the
 * host) of the configuration file, a key database
 * "<keytab_dir>/<server_name>.kdb" with its 0600 stash ".sth", and the
 * server's local copy of the policy: [aznapi-configuration] db-file of the
 * configuration file becomes a link to the store when it names nothing yet.
 * The numeric arguments are accepted as the registration takes them. */
int ytadmin_cfg_configureserver4(ytadmin_context* context, const char* config_file, const char* keytab_dir,
                                 const char* server_name, const char* host, int local, const char* password,
                                 int ssl, int port, int listen, int cert_days, int cert_refresh,
                                 const char* reserved, int group_count, const char* const* groups,
                                 const char* description, ytadmin_response** response, int flags);
/* Removes the server's principal from the store and its protected values
 * kv-user-name and kv-user-pwd from the configuration file's secrets. */
int ytadmin_cfg_unconfigureserver(ytadmin_context* context, const char* config_file, const char* server_name,
                                  const char* host, ytadmin_response** response);

#ifdef __cplusplus
}
#endif
#endif
