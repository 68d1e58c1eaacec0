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
 * message code is YTADMIN_STATUS_NOT_RESPONDING when the store cannot be
 * read or locked, YTADMIN_STATUS_OBJSPACE_EXISTS for an object space that
 * exists already, YTADMIN_STATUS_NO_ACL and YTADMIN_STATUS_NO_ACTION_GROUP
 * for an ACL and an action group that do not exist when they are deleted,
 * 1 for any other object that exists already, ENOENT when something named
 * does not exist, EACCES for a refused login or right, else another errno
 * value. A response of something that exists already carries the reason
 * YTADMIN_REASON_EXISTS. Release responses, objects and returned texts
 * with ytadmin_free. */
#ifndef YTADMIN_POLICY_H
#define YTADMIN_POLICY_H

#include "ytadmin.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Reason (and, where no status below applies, code) of a failure because
 * the object exists already. */
#define YTADMIN_REASON_EXISTS 1ul
#define YTADMIN_STATUS_NOT_RESPONDING 0x1354a426ul
#define YTADMIN_STATUS_OBJSPACE_EXISTS 0x1005b1ccul
#define YTADMIN_STATUS_NO_ACL 0x1005b1c8ul
#define YTADMIN_STATUS_NO_ACTION_GROUP 0x1005b1d5ul

/* The reason of a response (0 when it gives none). */
unsigned long ytadmin_response_getreason(const ytadmin_response* response);

/* An administrator's context of the store ytadmin_context_createdefault2
 * takes (YTADMIN_POLICY_STORE, else the installation's store), made only
 * when the user logs in there. codeset must be "UTF8" or NULL; the five
 * reserved arguments must be NULL. */
int ytadmin_context_create3(const char* user, const char* password, const char* domain, const char* codeset,
                            const void* reserved1, const void* reserved2, const void* reserved3,
                            const void* reserved4, const void* reserved5, ytadmin_context** context,
                            ytadmin_response** response);

/* Logs the context's user in at the store (no right needed). */
int ytadmin_context_login(ytadmin_context* context, ytadmin_response** response);

int ytadmin_objectspace_create(ytadmin_context* context, const char* name, int type, const char* description,
                               ytadmin_response** response);
/* The names of the object spaces (count and a new array of new texts). */
int ytadmin_objectspace_list(ytadmin_context* context, unsigned long* count, char*** names,
                             ytadmin_response** response);
/* Removes an object space with what is attached to it. */
int ytadmin_objectspace_delete(ytadmin_context* context, const char* name, ytadmin_response** response);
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
/* Removes the ACL and its attachments. */
int ytadmin_acl_delete(ytadmin_context* context, const char* name, ytadmin_response** response);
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

/* Action groups and their actions ("T[KVSarnik]Rr" grants them). */
int ytadmin_action_group_create(ytadmin_context* context, const char* group, ytadmin_response** response);
/* Removes the group and its actions from every ACL entry. */
int ytadmin_action_group_delete(ytadmin_context* context, const char* group, ytadmin_response** response);
/* The group's action letters (count and a new array of new texts). */
int ytadmin_action_list_in_group(ytadmin_context* context, const char* group, unsigned long* count,
                                 char*** letters, ytadmin_response** response);
int ytadmin_action_create_in_group(ytadmin_context* context, const char* letter, const char* label,
                                   const char* type, const char* group, ytadmin_response** response);

/* A group of the store as an object (released with ytadmin_free): its
 * registry name (DN, "" when it has none) and its name in the store. */
typedef struct ytadmin_group ytadmin_group;
int ytadmin_group_get(ytadmin_context* context, const char* name, ytadmin_group** group,
                      ytadmin_response** response);
const char* ytadmin_group_getdn(const ytadmin_group* group);
const char* ytadmin_group_getid(const ytadmin_group* group);
int ytadmin_group_create2(ytadmin_context* context, const char* name, const char* dn, const char* common_name,
                          const char* container, ytadmin_response** response);
/* Enters a group the registry holds already (by its DN) into the store;
 * a group of that name or DN in the store exists already. */
int ytadmin_group_import2(ytadmin_context* context, const char* name, const char* dn, const char* container,
                          ytadmin_response** response);
/* Removes the group (and its ACL entries); registry 1 also forgets its
 * registry name. */
int ytadmin_group_delete2(ytadmin_context* context, const char* name, int registry, ytadmin_response** response);
int ytadmin_group_removemembers(ytadmin_context* context, const char* group, unsigned long count,
                                const char* const* members, ytadmin_response** response);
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
/* The same registration with a password of its own (random) for the
 * server, which also records [aznapi-configuration] azn-server-name (the
 * server's name) in the configuration file. */
int ytadmin_cfg_configureserver3(ytadmin_context* context, const char* config_file, const char* keytab_dir,
                                 const char* server_name, const char* host, int local, long long reserved1,
                                 int ssl, int port, int listen, int cert_days, int cert_refresh,
                                 long long reserved2, long long group_count, const char* const* groups,
                                 const char* description, ytadmin_response** response);
/* Removes the server's principal from the store and its protected values
 * kv-user-name and kv-user-pwd from the configuration file's secrets. */
int ytadmin_cfg_unconfigureserver(ytadmin_context* context, const char* config_file, const char* server_name,
                                  const char* host, ytadmin_response** response);

#ifdef __cplusplus
}
#endif
#endif
