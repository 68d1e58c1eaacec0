/* Single sign-on tokens: the structures of the cross-domain authentication
 * token, the vouch-for token and the community cookie, their creation,
 * coding to and from tagged base64 text under a key of the key table, the
 * process-wide single sign-on settings, and host and domain name helpers.
 *
 * Token types: 0 authentication token ("KV-ID"), 1 community cookie
 * ("KV-ECC"), 2 vouch-for token ("KV-VF" or the configured vouch-for
 * argument), 3 authentication token with the configured cross-domain
 * argument as tag. Protection flags: 2 encrypt, 1 sign (other bits are
 * ignored); types 0 and 3 take exactly 2. Encode and decode return the
 * token status codes CDSSO_* below. */
#ifndef WEBCORE_CDSSO_H
#define WEBCORE_CDSSO_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include "plox/ploxutils.h"
#include "webcore/kvw_config.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CDSSO_OK 0
#define CDSSO_KEY_NOT_FOUND 1
#define CDSSO_BAD_ARGUMENT 2 /* also unknown type, base64 or length errors */
#define CDSSO_ENCODE_FAILED 4
#define CDSSO_ENCRYPT_FAILED 5
#define CDSSO_SIGN_FAILED 6
#define CDSSO_DECODE_FAILED 7
#define CDSSO_DECRYPT_FAILED 8
#define CDSSO_VERIFY_FAILED 9
#define CDSSO_KEYFILE_FAILED 11 /* key table only */
#define CDSSO_PROTECTION_MISMATCH 12
#define CDSSO_VERSION_MISMATCH 13 /* CBC/ECB setting differs between writer and reader */

#define CDSSO_TYPE_AUTHTOK 0
#define CDSSO_TYPE_ECC 1
#define CDSSO_TYPE_VFT 2
#define CDSSO_TYPE_AUTHTOK_ARG 3

#define CDSSO_FLAG_SIGN 1
#define CDSSO_FLAG_ENCRYPT 2

/* Key name of the failover cookie's key. */
#define CDSSO_FAILOVER_KEY_NAME "brp-mzvbrzty-hzuwbs-jzi"

/* Timestamps are seconds since the epoch; on the wire they are the low 32
 * bits, read back as an unsigned count. */

/* Authentication token (types 0 and 3; also the failover cookie). */
typedef struct cdsso_authtok {
    int32_t version;  /* 1 when created */
    int32_t reserved; /* carried unchanged */
    char* principal;
    char* domain;     /* may be NULL after decoding (empty on the wire) */
    time_t timestamp;
    cdsso_attrlist* attributes;
} cdsso_authtok;

/* Vouch-for token (type 2). */
typedef struct cdsso_vft {
    int32_t status;   /* 0 for a successful vouch, else an error status without user */
    char* user;
    char* domain;
    char* community;
    time_t timestamp;
    cdsso_attrlist* attributes;
} cdsso_vft;

/* Community cookie (type 1). */
typedef struct cdsso_ecc {
    char* host;       /* fully qualified name of the community's vouching server */
    char* community;
    char* vf_url;
    time_t timestamp;
    cdsso_attrlist* attributes;
} cdsso_ecc;

/* Creation: strings are copied (NULL becomes ""), the attribute list is
 * taken over (NULL becomes a new empty list), the timestamp is now.
 * 0, or 2 when the structure cannot be allocated. */
int cdsso_authtok_create(const char* principal, const char* domain, cdsso_attrlist* attributes,
                         cdsso_authtok** out);
int cdsso_vft_create(const char* user, const char* domain, const char* community,
                     cdsso_attrlist* attributes, cdsso_vft** out);
int cdsso_vft_create_with_status(int32_t status, const char* domain, const char* community,
                                 cdsso_vft** out);
int cdsso_ecc_create(const char* host, const char* community, const char* vf_url,
                     cdsso_attrlist* attributes, cdsso_ecc** out);
/* Free the structure with its strings and list and clear the pointer: 0,
 * or 2 when the pointer (or its address) is NULL. */
int cdsso_authtok_free(cdsso_authtok** token);
int cdsso_vft_free(cdsso_vft** token);
int cdsso_ecc_free(cdsso_ecc** token);
/* Frees a block handed out here (token text). */
void cdsso_free(void* block);

/* Coding. encode: *text gets a new NUL-terminated text (tag "=" base64;
 * free with cdsso_free) and *length its length. decode: for types 1 and 2
 * the flags are the least protection required, the container's own flags
 * then decide; on success *structure gets the decoded structure (free it
 * with its type's free call). local_code_page: texts are converted between
 * UTF-8 and the local code page on the wire. Nothing is logged. */
int cdsso_token_encode(int type, const char* key_name, int flags, const void* structure,
                       int local_code_page, char** text, size_t* length);
int cdsso_token_decode(int type, const char* key_name, int flags, const char* text,
                       size_t length, int local_code_page, void** structure);

/* The identity of a token text for a record of used tokens. The tokens
 * carry no integrity check of their own, so a text whose clear IV (the
 * first 8 bytes of a CBC encryption) or container is changed decodes to
 * the same token, and content alone does not tell two genuine tokens
 * apart (a user's tokens of one second say the same). The identity is
 * SHA-256 over what the key sealed, without the IVs: the encrypted data
 * after its IV (the data itself when it is only signed) and the signature
 * after its IV. Every encryption draws a fresh random block behind its IV,
 * so two genuine tokens never share an identity; a text that differs only
 * in an IV or in its container has the token's. (In ECB mode there is no
 * IV and equal tokens are equal texts.) Otherwise as cdsso_token_decode;
 * id is set only on success. */
#define CDSSO_TOKEN_ID_SIZE 32
int cdsso_token_decode_id(int type, const char* key_name, int flags, const char* text, size_t length,
                          int local_code_page, void** structure, unsigned char id[CDSSO_TOKEN_ID_SIZE]);

/* When this library was loaded: for the programs that link it, when the
 * process started. A record of used tokens kept in the process knows
 * nothing of the tokens used before. */
time_t cdsso_process_start_time(void);

/* Reports a failed token operation as a warning through trv_svc_handle
 * and sets *status to the message's code: codes 4-6 "Unable to encode",
 * 7-9 "Unable to decode", 12 "Invalid protection level", any other code
 * the internal-error message. description names the token. */
void translate_token_error(int code, const char* description, unsigned long* status);

/* Process-wide settings, set during configuration and read without locks.
 * String setters copy (NULL clears); getters return the library's copy. */
void cdsso_set_ecommunity_name(const char* name);
const char* cdsso_get_ecommunity_name(void);
void cdsso_set_network_interfaces(const char* host);
const char* cdsso_get_network_interfaces(void);
void cdsso_set_authtoken_lifetime(int seconds);
int cdsso_get_authtoken_lifetime(void);
void cdsso_set_cdsso_argument(const char* name);
const char* cdsso_get_cdsso_argument(void);
void cdsso_set_vf_argument(const char* name);
const char* cdsso_get_vf_argument(void);
void cdsso_set_vf_token_lifetime(int seconds);
int cdsso_get_vf_token_lifetime(void);
void cdsso_set_vf_token_privacy(int on);
int cdsso_get_vf_token_privacy(void);
void cdsso_set_vf_token_integrity(int on);
int cdsso_get_vf_token_integrity(void);
void cdsso_set_ec_cookie_domain(const char* domain);
const char* cdsso_get_ec_cookie_domain(void);
void cdsso_set_cdsso_default_tokens_use_argument(int on);
int cdsso_get_cdsso_default_tokens_use_argument(void);
void cdsso_set_ecsso_default_tokens_use_argument(int on);
int cdsso_get_ecsso_default_tokens_use_argument(void);
/* Pre-5.1.0 tokens: token text in the variant base64 alphabet ("+-"). */
void cdsso_set_use_pre510_tokens(int on);
int cdsso_get_use_pre510_tokens(void);
/* ECB instead of CBC for every token key (and container version 372
 * instead of 410). */
void cdsso_set_use_ecbdes(int on);
int cdsso_get_use_ecbdes(void);

/* This machine's fully qualified name (the configured network interface's
 * host, else the host name, resolved), new text the caller frees; NULL on
 * failure. */
char* cdsso_get_machine_name(void);
/* The machine name from its first "." on (dot included), new text; NULL
 * when there is no dot or no machine name. */
char* cdsso_get_domain_name(void);
/* *position = the first suffix after a "." of host (from the left) that
 * names a key of the key table, as a pointer into host; NULL for none. */
void domain_search(const char* host, const char** position);

/* Key table. */
/* 0, or 11 when the key file cannot be read (nothing is added then). */
int cdsso_keytab_add_file(const char* name, const char* path);
/* Adds a key over the bytes, which the table takes over (malloc'd); 0. */
int cdsso_keytab_add_buffer(const char* name, unsigned char* buffer, size_t length);
/* 0 if a key has the name, else 1. */
int cdsso_keytab_search(const char* name);
/* Unlink the first entry of the name / every entry; the key objects stay
 * alive (a coder on another thread may still hold one). 0. */
int cdsso_keytab_remove(const char* name);
int cdsso_keytab_remove_all(void);
/* Loads every key of one key stanza: "<group>-domain-keys" when a group is
 * given, else "e-community-domain-keys" (community set) or "cdsso-peers".
 * Each entry names a key (registered as prefix ":" name when a prefix is
 * given) and its key file. Returns 0 at once when the first name is
 * already registered; 2 (after an error message) when no key could be
 * loaded; else the last entry's result (0, or 11). */
int cdsso_keytab_configure(const kvw_config_interface_s* cfg, const char* handle,
                           const char* group, const char* qualifier, const char* prefix,
                           int community);

#ifdef __cplusplus
}
#endif
#endif
