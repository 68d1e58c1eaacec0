/* The crypto toolkit: one library context per user, symmetric ciphers and
 * digests looked up by name, HMAC, the random generator and an error queue.
 *
 * A context is made with NBR_Init, given its FIPS-approved-mode setting with
 * NBR_SetValue and made usable with NBR_Attach; every other call that takes a
 * context fails until it is attached. Ciphers, digests and their contexts
 * live in the context's own provider set, so a FIPS context never hands out a
 * non-approved algorithm.
 *
 * Unless stated otherwise the cipher, digest and random calls return 1 on
 * success and 0 on failure; a failure leaves an error on the calling
 * thread's error queue (NBR_ERR_get_error). */
#ifndef NBR_NBR_H
#define NBR_NBR_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Size of the description text of a status record, NUL included. */
#define NBR_STATUS_DESCRIPTION_SIZE 260

/* Result of the context calls. major: NBR_OK, NBR_WARNING or NBR_ERROR. */
typedef struct NBR_Status {
    uint32_t major;
    uint32_t minor;
    char description[NBR_STATUS_DESCRIPTION_SIZE];
} NBR_Status;

#define NBR_OK 0u
#define NBR_WARNING 1u
#define NBR_ERROR 2u

/* Minor codes. NBR_MINOR_FIPS_UNAVAILABLE together with NBR_ERROR means
 * "this installation cannot run in FIPS-approved mode": callers that accept
 * either mode fall back to non-FIPS on exactly that answer. */
#define NBR_MINOR_NONE 0u
#define NBR_MINOR_BAD_ARGUMENT 1u
#define NBR_MINOR_FIPS_UNAVAILABLE 2u
#define NBR_MINOR_BAD_STATE 3u
#define NBR_MINOR_PROVIDER 4u

/* Settings of NBR_SetValue / NBR_GetValue. */
#define NBR_FIPS_APPROVED_MODE 0 /* "on" or "off" */

typedef struct NBR_Context NBR_Context;
typedef struct NBR_EVP_CIPHER NBR_EVP_CIPHER;
typedef struct NBR_EVP_CIPHER_CTX NBR_EVP_CIPHER_CTX;
typedef struct NBR_EVP_MD NBR_EVP_MD;
typedef struct NBR_EVP_MD_CTX NBR_EVP_MD_CTX;

/* Context life. NBR_Init clears nothing in *status: callers clear it first.
 * path names a configuration file of the toolkit; NULL for none (no file
 * is read in any case: the settings come through NBR_SetValue). */
NBR_Context* NBR_Init(NBR_Status* status, const char* path);
void NBR_SetValue(NBR_Context* ctx, NBR_Status* status, int setting, const char* value);
/* Writes the setting's value ("on"/"off") into buffer; status as above. */
void NBR_GetValue(NBR_Context* ctx, NBR_Status* status, int setting, char* buffer,
                  size_t size);
/* Makes the context usable. Without a FIPS setting the context runs in
 * non-FIPS mode and the status is a warning. */
void NBR_Attach(NBR_Context* ctx, NBR_Status* status);
/* Frees the context and sets *ctx to NULL. Ciphers and digests looked up in
 * it are gone with it. */
void NBR_Terminate(NBR_Context** ctx);

/* Cipher modes (NBR_EVP_CIPHER_mode). */
#define NBR_EVP_CIPH_STREAM_CIPHER 0x0
#define NBR_EVP_CIPH_ECB_MODE 0x1
#define NBR_EVP_CIPH_CBC_MODE 0x2
#define NBR_EVP_CIPH_CFB_MODE 0x3
#define NBR_EVP_CIPH_OFB_MODE 0x4
#define NBR_EVP_CIPH_CTR_MODE 0x5
#define NBR_EVP_CIPH_GCM_MODE 0x6
#define NBR_EVP_CIPH_OTHER_MODE 0xff

/* Ciphers by name ("DES-EDE3", "DES-EDE3-CBC", "AES-128-CBC",
 * "AES-256-GCM", ...). The result belongs to the context. */
const NBR_EVP_CIPHER* NBR_EVP_get_cipherbyname(NBR_Context* ctx, const char* name);
const char* NBR_EVP_CIPHER_name(const NBR_EVP_CIPHER* cipher);
int NBR_EVP_CIPHER_key_length(const NBR_EVP_CIPHER* cipher);
int NBR_EVP_CIPHER_iv_length(const NBR_EVP_CIPHER* cipher);
int NBR_EVP_CIPHER_block_size(const NBR_EVP_CIPHER* cipher);
int NBR_EVP_CIPHER_mode(const NBR_EVP_CIPHER* cipher);
/* 1 for ciphers that authenticate (GCM, ChaCha20-Poly1305). */
int NBR_EVP_CIPHER_is_aead(const NBR_EVP_CIPHER* cipher);

NBR_EVP_CIPHER_CTX* NBR_EVP_CIPHER_CTX_new(NBR_Context* ctx);
void NBR_EVP_CIPHER_CTX_free(NBR_EVP_CIPHER_CTX* cctx);
int NBR_EVP_CIPHER_CTX_set_padding(NBR_EVP_CIPHER_CTX* cctx, int padding);
/* The authentication tag of an AEAD cipher: read after EncryptFinal, set
 * before DecryptFinal (which then checks it). */
int NBR_EVP_CIPHER_CTX_get_tag(NBR_EVP_CIPHER_CTX* cctx, unsigned char* tag, int length);
int NBR_EVP_CIPHER_CTX_set_tag(NBR_EVP_CIPHER_CTX* cctx, const unsigned char* tag,
                               int length);

/* key holds the cipher's key length in bytes, iv its IV length (NULL for
 * ciphers without one). Update writes at most inl + block size - 1 bytes,
 * Final at most one block. */
int NBR_EVP_EncryptInit(NBR_EVP_CIPHER_CTX* cctx, const NBR_EVP_CIPHER* cipher,
                        const unsigned char* key, const unsigned char* iv);
int NBR_EVP_EncryptUpdate(NBR_EVP_CIPHER_CTX* cctx, unsigned char* out, int* outl,
                          const unsigned char* in, int inl);
int NBR_EVP_EncryptFinal(NBR_EVP_CIPHER_CTX* cctx, unsigned char* out, int* outl);
int NBR_EVP_DecryptInit(NBR_EVP_CIPHER_CTX* cctx, const NBR_EVP_CIPHER* cipher,
                        const unsigned char* key, const unsigned char* iv);
int NBR_EVP_DecryptUpdate(NBR_EVP_CIPHER_CTX* cctx, unsigned char* out, int* outl,
                          const unsigned char* in, int inl);
int NBR_EVP_DecryptFinal(NBR_EVP_CIPHER_CTX* cctx, unsigned char* out, int* outl);

/* Digests by name ("SHA1", "SHA256", ...). The result belongs to the context. */
#define NBR_EVP_MAX_MD_SIZE 64
const NBR_EVP_MD* NBR_EVP_get_digestbyname(NBR_Context* ctx, const char* name);
int NBR_EVP_MD_size(const NBR_EVP_MD* md);
NBR_EVP_MD_CTX* NBR_EVP_MD_CTX_new(NBR_Context* ctx);
void NBR_EVP_MD_CTX_free(NBR_EVP_MD_CTX* mctx);
int NBR_EVP_DigestInit(NBR_EVP_MD_CTX* mctx, const NBR_EVP_MD* md);
int NBR_EVP_DigestUpdate(NBR_EVP_MD_CTX* mctx, const void* data, size_t length);
/* out holds NBR_EVP_MD_size bytes; *outl (may be NULL) gets the count. */
int NBR_EVP_DigestFinal(NBR_EVP_MD_CTX* mctx, unsigned char* out, unsigned int* outl);

/* One-shot HMAC with the digest md; out holds NBR_EVP_MD_size bytes. */
int NBR_HMAC(NBR_Context* ctx, const NBR_EVP_MD* md, const void* key, size_t key_length,
             const void* data, size_t length, unsigned char* out, unsigned int* outl);

/* Random bytes from the context's generator. */
int NBR_RAND_bytes(NBR_Context* ctx, unsigned char* buffer, size_t length);
/* A random single-DES key with odd parity that is neither weak nor semi-weak. */
int NBR_DES_random_key(NBR_Context* ctx, unsigned char key[8]);

/* 0 when the first `length` bytes of a and b are equal; the time taken
 * depends only on length, so MACs and hashes can be compared with it. */
int NBR_CRYPTO_memcmp(const void* a, const void* b, size_t length);

/* The calling thread's error queue: the oldest error code (removing it), or
 * 0 when the queue is empty. */
unsigned long NBR_ERR_get_error(void);
/* A one-line text for an error code, NUL-terminated and cut to size;
 * returns buffer. */
char* NBR_ERR_error_string(unsigned long code, char* buffer, size_t size);

#ifdef __cplusplus
}
#endif
#endif
