/* The interoperable single sign-on token: its key file (shared with partner
 * application servers), and the token that names a user of a realm until an
 * expiry, signed with the key file's RSA key and encrypted with its secret
 * key. Version 1: triple-DES, an ISO/IEC 9796-1 signature; version 2:
 * AES-128-CBC, an RSA/SHA-1 PKCS #1 v1.5 signature.
 *
 * Plain functions with integer status results (RUVO_S_...). Strings are
 * NUL-terminated; the strings handed out are allocated with malloc and freed
 * with ruvo_free (or free). A key set is read-only once loaded: any number of
 * threads may encode and decode with one set at once. */
#ifndef RUVO_RUVO_TOKEN_H
#define RUVO_RUVO_TOKEN_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RUVO_S_SUCCESS 0
#define RUVO_S_KEYFILE_OPEN 1        /* cannot be opened, or nothing read */
#define RUVO_S_KEYFILE_VERSION 2     /* version not supported */
#define RUVO_S_KEYFILE_PARSE 3       /* a value missing or empty, bad layout */
#define RUVO_S_KEYFILE_PASSWORD 4    /* password not valid, private key corrupt */
#define RUVO_S_INTERNAL 5            /* crypto failure; a token that does not check */
#define RUVO_S_ENCODE 6              /* a token cannot be encoded */
#define RUVO_S_DECODE 7              /* data cannot be decoded */
#define RUVO_S_EXPIRED 8             /* for callers' expiry checks */
#define RUVO_S_REALM 9               /* for callers' realm checks */
#define RUVO_S_NO_MEMORY 10          /* for callers */
#define RUVO_S_ISO9796 11            /* the signature representative cannot be built */
#define RUVO_S_CONVERSION 12         /* for callers' code-page conversion */

#define RUVO_SUPPORTED_VERSION "1.0"
#define TOKEN_USER_DELIM "u:"
#define TOKEN_USER_DELIM2 "user\\:"
#define TOKEN_REALM_DELIM "/"
#define TOKEN_DELIM "%"

#define RUVO_KEYFILE_PUBKEY "com.corvane.halvex.ruvo.PublicKey"
#define RUVO_KEYFILE_PRIVKEY "com.corvane.halvex.ruvo.PrivateKey"
#define RUVO_KEYFILE_3DES "com.corvane.halvex.ruvo.3DESKey"
#define RUVO_KEYFILE_REALM "com.corvane.halvex.ruvo.Realm"
#define RUVO_KEYFILE_VERSION "com.corvane.halvex.ruvo.version"

struct NBR_RSA;

/* One loaded key file. */
typedef struct ruvo_key_set {
    unsigned char* secret_key;    /* the shared secret key, at least 24 bytes */
    size_t secret_key_length;
    struct NBR_RSA* rsa;          /* the 1024-bit RSA key */
    unsigned char* modulus;       /* its modulus, big-endian */
    size_t modulus_length;
    char* realm;                  /* quoted ("$", "%" and ":" escaped) */
    char* version;
} ruvo_key_set;

/* Reads the key file, decrypting its protected values with the password
 * (required). On success *keys gets a new set. */
int ruvo_read_key_file(const char* path, const char* password, ruvo_key_set** keys);
/* Frees a set from ruvo_read_key_file; NULL is ignored. Returns 0. */
int ruvo_delete_keys(ruvo_key_set* keys);

/* A version-1 token for user, expiring lifetime seconds from now: *token
 * gets the base64 text, *token_length (may be NULL) its length. */
int ruvo_token_encode(const ruvo_key_set* keys, const char* user, long lifetime, char** token,
                      size_t* token_length);
/* The same for version 2. */
int ruvo_token_encode2(const ruvo_key_set* keys, const char* user, long lifetime, char** token);

/* Decode and verify a token of version 1 or 2. On success *user and *realm
 * get new unescaped strings and *expiry the expiry in seconds since the
 * epoch; each of the three places may be NULL (no such output; with a NULL
 * expiry place the expiry text is not read). creation and version are
 * accepted and left untouched. On failure nothing is handed out. */
int ruvo_token_decode(const ruvo_key_set* keys, const char* token, size_t token_length, char** user,
                      char** realm, long* creation, long* expiry, long* version);
int ruvo_token_decode2(const ruvo_key_set* keys, const char* token, size_t token_length, char** user,
                       char** realm, long* creation, long* expiry, long* version);

void ruvo_free(void* p);

/* A copy of text with a backslash put before every "$", "%" and ":" (a
 * backslash itself is not doubled); NULL when memory runs out. */
char* ruvoQuoteString(const char* text);
/* The first c in text not escaped by a backslash, or NULL. */
const char* ruvoQuotedStrchr(const char* text, int c);

#ifdef __cplusplus
}
#endif
#endif
