/* The administration API: a local context and the protected configuration
 * values (passwords and other secrets that must never stand in clear in a
 * configuration file), and an administrator's context that runs tasks on
 * the servers of the management domain (over each server's task socket,
 * see kv/ytadmin_channel.h).
 *
 * Protected values of the configuration file F live in the secrets file
 * "F.secrets" beside it, created with mode 0600 and rewritten atomically
 * (a new file renamed over the old one) under an advisory lock on
 * "F.secrets.lock". Values are kept per stanza and key; a key may hold
 * several values.
 *
 * Conventions: calls return 1 on success and 0 on failure. A call that takes
 * a response out-parameter always sets it (to NULL when it has nothing to
 * say); a response describes the failure and is released with ytadmin_free,
 * as is every context (after ytadmin_context_delete), value array and value. */
#ifndef YTADMIN_H
#define YTADMIN_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ytadmin_context ytadmin_context;
typedef struct ytadmin_response ytadmin_response;

/* Suffix of the secrets file appended to the configuration file's path. */
#define YTADMIN_SECRETS_SUFFIX ".secrets"

/* Creates a local context. The first three arguments name a server, user and
 * password of a remote context and must be NULL here; mode must be "local". */
int ytadmin_context_createlocal(const char* server, const char* user, const char* password,
                                const char* mode, ytadmin_context** context,
                                ytadmin_response** response);
/* Ends the context's use; its memory is then released with ytadmin_free. */
int ytadmin_context_delete(ytadmin_context* context, ytadmin_response** response);

/* All protected values of stanza/key for the configuration file: count and a
 * new array of new texts (count 0 and NULL when there are none, which is a
 * success). A missing secrets file holds no values. */
int ytadmin_cfg_getvalue(ytadmin_context* context, const char* config_file, const char* stanza,
                         const char* key, unsigned long* count, char*** values,
                         ytadmin_response** response);
/* Replaces every protected value of stanza/key with one value. */
int ytadmin_cfg_setvalue(ytadmin_context* context, const char* config_file, const char* stanza,
                         const char* key, const char* value, ytadmin_response** response);
/* Adds a value after the existing values of stanza/key. */
int ytadmin_cfg_addvalue(ytadmin_context* context, const char* config_file, const char* stanza,
                         const char* key, const char* value, ytadmin_response** response);
/* Every stanza/key that holds protected values, each pair once, in the
 * order of their first values: count and two new arrays of new texts
 * (0 and NULLs when there are none). */
int ytadmin_cfg_listentries(ytadmin_context* context, const char* config_file, unsigned long* count,
                            char*** stanzas, char*** keys, ytadmin_response** response);
/* Removes every protected value of stanza/key (none is a success). */
int ytadmin_cfg_removevalue(ytadmin_context* context, const char* config_file,
                            const char* stanza, const char* key, ytadmin_response** response);

/* An administrator's context in the management domain: tasks go to the
 * servers of the domain's server list. The store directory holds that list
 * (ytadmin_context_createstore); createdefault2 takes the directory named by
 * the environment variable YTADMIN_POLICY_STORE, else the installation's
 * store "/opt/kvweb/etc/policy" (moved with the installation root). The
 * password is kept only for the context's tasks: each task logs the user in
 * at the server, and deleting the context wipes it. domain may be NULL
 * ("Default"). A context made without user (NULL user and password) only
 * reads the server list. */
int ytadmin_context_createdefault2(const char* user, const char* password, const char* domain,
                                   ytadmin_context** context, ytadmin_response** response);
int ytadmin_context_createstore(const char* store_directory, const char* user, const char* password,
                                const char* domain, ytadmin_context** context, ytadmin_response** response);

/* The certificate this process presents when it runs tasks on servers of
 * other hosts: a key database (PKCS#12), its 0600 stash file and the label
 * of the certificate (NULL or "" for the database's default). A server
 * whose server-list entry names a host and task port is then reached over
 * mutual TLS (its certificate must chain to the database's signers and
 * carry the subject the list names); without one, or for a server without
 * host and port, tasks go over the server's local socket. NULL clears it. */
int ytadmin_set_task_identity(const char* key_database, const char* stash_file, const char* label);

/* The names of the servers that take tasks (count and a new array of new
 * texts; 0 and NULL when there are none). */
int ytadmin_server_list(ytadmin_context* context, unsigned long* count, char*** names,
                        ytadmin_response** response);

/* Runs the task text on the server. The task's answer lines come back in
 * *lines (count and a new array of new texts), also when the task failed.
 * 1 when the task ran and its status ("kx-admin-errcode") is 0; 0 when it
 * could not be delivered, the user was refused, the server knows no such
 * task, or the task failed (the response says which). indata and outdata
 * are reserved (NULL). The server's socket must be owned by the calling
 * user and reachable by nobody else, or it is refused. */
int ytadmin_server_performtask(ytadmin_context* context, const char* server, const char* task, void* indata,
                               void* outdata, unsigned long* count, char*** lines, ytadmin_response** response);
/* The syntaxes of the server's tasks. */
int ytadmin_server_gettasklist(ytadmin_context* context, const char* server, void* indata, unsigned long* count,
                               char*** tasks, ytadmin_response** response);

/* The whole answer of a task: the interface status of the call (0, or the
 * authorization runtime's status: major code 73 for a task the server does
 * not know) and every attribute the task gave (name and value, in order;
 * "kx-admin-errcode" holds the task's own status). The record is one block,
 * released with ytadmin_free. Returns 1 when an answer came (whatever the
 * statuses), 0 when none did. The locale names the language of the answer
 * (NULL: the caller's). */
typedef struct ytadmin_task_result ytadmin_task_result;
int ytadmin_server_performtask2(ytadmin_context* context, const char* server, const char* locale,
                                const char* task, ytadmin_task_result** result, ytadmin_response** response);
/* The same with input attributes for the task (name and value each;
 * a name may repeat). */
int ytadmin_server_performtask3(ytadmin_context* context, const char* server, const char* locale,
                                const char* task, unsigned long attribute_count, const char* const* names,
                                const char* const* values, ytadmin_task_result** result,
                                ytadmin_response** response);
int ytadmin_server_gettasklist2(ytadmin_context* context, const char* server, const char* locale,
                                ytadmin_task_result** result, ytadmin_response** response);
/* The object space of the server: the objects directly below a path, and
 * one object. Each object comes as a value of the name "azn_admin_svc_pobj"
 * (its name, type, whether a policy may be attached and its description,
 * separated by tabs); a text value "azn_admin_svc_results" says what went
 * wrong or where handlers disagree. */
int ytadmin_server_getobjectlist2(ytadmin_context* context, const char* server, const char* locale,
                                  const char* path, ytadmin_task_result** result, ytadmin_response** response);
int ytadmin_server_getobject2(ytadmin_context* context, const char* server, const char* locale, const char* path,
                              ytadmin_task_result** result, ytadmin_response** response);
unsigned long ytadmin_task_result_getstatus(const ytadmin_task_result* result);
unsigned long ytadmin_task_result_getcount(const ytadmin_task_result* result);
const char* ytadmin_task_result_getname(const ytadmin_task_result* result, unsigned long index);
const char* ytadmin_task_result_getvalue(const ytadmin_task_result* result, unsigned long index);

/* Responses: ok flag, number of messages, and each message's code (an errno
 * value for system failures, else EINVAL) and text. */
int ytadmin_response_getok(const ytadmin_response* response);
unsigned long ytadmin_response_getcount(const ytadmin_response* response);
unsigned long ytadmin_response_getcode(const ytadmin_response* response, unsigned long index);
const char* ytadmin_response_getmessage(const ytadmin_response* response, unsigned long index);

/* Releases anything this API handed out; NULL is allowed. */
void ytadmin_free(void* block);

#ifdef __cplusplus
}
#endif
#endif
