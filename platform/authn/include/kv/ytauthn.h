/* The authentication framework's caller side: the mechanism table, the
 * per-call connection record with the mechanism data records, and the
 * authenticate, password-change and level calls. Statuses are the
 * framework's 32-bit codes (component "ias", 0x1321xxxx), 0 for success. */
#ifndef KV_YTAUTHN_H
#define KV_YTAUTHN_H

#include <stdint.h>

#include "azn.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One {name, value} entry of a configuration stanza. */
typedef struct ytauthn_entry {
    const char* name;
    const char* value;
} ytauthn_entry_t;
typedef struct ytauthn_stanza {
    uint32_t count;
    const ytauthn_entry_t* entries;
} ytauthn_stanza_t;

/* The connection record of every authenticate call. */
typedef struct ytauthn_authn_info {
    void* mech_info;                /* the mechanism's record (below) */
    uint32_t ipaddr;                /* IPv4 address, network order; 0 for none */
    const char* qop;                /* quality of protection */
    const char* browser_info;       /* the User-Agent */
    azn_creds_h_t existing_cred;    /* the credential the session holds, 0 */
    const char* domain;             /* the local domain */
    const char* audit_user;         /* external authentication's user id */
    void* config_handle;            /* a module's configuration handle */
    uint32_t ip_family;             /* AF_INET or AF_INET6; 0 for none */
    const char* ip_text;            /* the address as text */
    const unsigned char* ip_bytes;  /* 4 or 16 address bytes */
    uint32_t early_lockout_notice;  /* 1: report a lock-out at once */
    /* Out: why a refused attempt failed, where the mechanism knows it (the
     * registry's AZN_MINOR_ code: unknown user, wrong password ...), else
     * 0. For the administrator's audit record alone: the status answers
     * every client alike. */
    unsigned long failure_detail;
} ytauthn_authn_info_t;

typedef struct ytauthn_pair {
    char* name;
    char* value;
} ytauthn_pair_t;

/* "password" */
typedef struct ytauthn_passwd_info {
    char* user;
    char* password;
} ytauthn_passwd_info_t;
/* "token-card" */
typedef struct ytauthn_token_info {
    char* user;
    char* password;
    char* token;
} ytauthn_token_info_t;
/* "http-request" */
typedef struct ytauthn_http_info {
    uint32_t count;
    ytauthn_pair_t* pairs;
} ytauthn_http_info_t;
/* "ssl": the TLS toolkit's certificate data elements */
typedef struct ytauthn_cert_element {
    uint32_t type; /* 600 DER body, 602 serial, 616 subject, 656 issuer ... */
    void* data;
    uint32_t size;
} ytauthn_cert_element_t;
typedef struct ytauthn_ssl_info {
    uint32_t count;
    ytauthn_cert_element_t* elements;
} ytauthn_ssl_info_t;
/* "certificate" (legacy): 4-byte big-endian length, then the DER body */
typedef struct ytauthn_cert_info {
    uint32_t length;
    unsigned char* buffer;
} ytauthn_cert_info_t;
/* "su-..." */
typedef struct ytauthn_su_info {
    char* user;
    char* method;
    char* admin;
    azn_creds_h_t admin_cred;
} ytauthn_su_info_t;
/* "failover-...": attributes is the failover cookie's credential-mapping
 * attribute list, a cdsso_attrlist of plox/ploxutils.h ({signed 32-bit
 * count; array of pointers to {name; signed 32-bit count; values}}) */
typedef struct ytauthn_failover_info {
    char* user;
    char* method;
    void* attributes;
} ytauthn_failover_info_t;
/* "ext-auth-interface" */
typedef struct ytauthn_eai_info {
    char* user;
    uint64_t count;
    ytauthn_pair_t* pairs; /* one contiguous array */
} ytauthn_eai_info_t;
/* "ruvo": an interoperable cookie token. key_file NULL uses the key set the
 * module read at its configuration call (token_length 0: key_file and
 * key_file_password are read into the module's cache). The module writes
 * user, realm and expiration (new strings, freed by the caller with free);
 * creation and version are handed to the token decoder untouched. */
typedef struct ytauthn_ruvo_info {
    const char* key_file;
    const char* key_file_password;
    const char* token; /* not NUL-terminated */
    int32_t token_length;
    char* user;
    char* realm;
    long creation;
    long expiration;
    long version;
} ytauthn_ruvo_info_t;
/* "kerberosv5": the first five fields are the ones a module's glue reads;
 * the built-in mechanism (MIT GSS-API) uses the rest.
 *   mode 1 (start-up): obtains the acceptor credential of `principal`
 *     ("service@host", a host-based service name; the key table comes from
 *     KRB5_KTNAME) and hands back its exported form in server_cred and
 *     server_cred_length, allocated by the framework (release_cred frees it).
 *   mode 0 (per request): `token` is the Kerberos token (the mechanism
 *     token of a Negotiate header), server_cred a private copy of the
 *     exported credential; the client's principal becomes a registry user,
 *     "user@REALM" with require_domain, else "user" for the principals of
 *     the accepting service's realm only. release_cred, when set, is called
 *     on the copy before the caller frees it; the reply token of the
 *     acceptance goes to `value` (release_value frees it). */
typedef void (*ytauthn_release_fn_t)(void* value, uint32_t length);
typedef struct ytauthn_kerberos_info {
    void* token;
    void* output;
    uint32_t output_length;
    uint32_t token_length;
    uint32_t reply;
    const char* principal;
    void* server_cred;
    uint32_t server_cred_length;
    uint32_t mode;
    uint32_t require_domain;
    ytauthn_release_fn_t release_cred;
    ytauthn_release_fn_t release_value;
    void* value;
    uint32_t value_length;
} ytauthn_kerberos_info_t;
#define YTAUTHN_KRB_ACCEPT 0
#define YTAUTHN_KRB_SERVER_CRED 1
/* "sso-create" and "sso-consume" */
typedef struct ytauthn_sso_create_info {
    char* url;
    uint64_t vf_status;
    uint32_t token_type;
    char* host;
} ytauthn_sso_create_info_t;
typedef struct ytauthn_sso_consume_info {
    char* query;
    char* referer;
    uint32_t token_type;
} ytauthn_sso_consume_info_t;

/* Loads the mechanism table ([authentication-mechanisms]: mechanism =
 * library [& arguments]) and keeps the levels ([authentication-levels]);
 * every module is loaded and its pam_sm_init run once. A later call
 * replaces the table. */
void ytauthn_init(const ytauthn_stanza_t* mechanisms, const ytauthn_stanza_t* levels, unsigned long* status);
/* Forgets the table (modules stay loaded). */
void ytauthn_shutdown(void);

/* A credential for the mechanism's data ("password" and "unauthenticated"
 * are built in, others go to their module). The credential is returned with
 * a failure only for 0x132120cc (expired password). The output token and
 * the flag are reserved for exchanges of several steps (never set here). */
void ytauthn_authenticate3(const char* mechanism, ytauthn_authn_info_t* info, azn_creds_h_t* creds,
                           void** output_token, unsigned long* status, int* flag);
/* The same with the status as major code and minor 0. */
void ytauthn_authenticate2(const char* mechanism, ytauthn_authn_info_t* info, azn_creds_h_t* creds,
                           unsigned long* major, unsigned long* minor);

/* Changes a password: "password" against the store (old password, the
 * store's rules, then the "password-strength" module when configured),
 * other mechanisms through their module. */
void ytauthn_change_domain_password(const char* mechanism, const char* user, const char* old_password,
                                    const char* new_password, const char* domain, unsigned long* status);

/* The authentication kind of the n-th [authentication-levels] entry:
 * password 0, token-card 3, ssl and certificate 4, ext-auth-interface 5,
 * anything else -1. */
int ytauthn_translate_level(int level);

#ifdef __cplusplus
}
#endif
#endif
