/* The administration API, as far as the local side goes: a local context and
 * the protected configuration values (passwords and other secrets that must
 * never stand in clear in a configuration file).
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
/* Removes every protected value of stanza/key (none is a success). */
int ytadmin_cfg_removevalue(ytadmin_context* context, const char* config_file,
                            const char* stanza, const char* key, ytadmin_response** response);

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
