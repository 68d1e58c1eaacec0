/* RSA keys of the crypto toolkit: a private key built from its numbers (the
 * CRT values are derived, so every private-key operation runs at CRT speed),
 * a new key, the numbers of a key, the raw private-key operation and
 * PKCS #1 v1.5 signatures.
 *
 * Numbers are unsigned big-endian byte strings. A key belongs to the context
 * it was made in and must be freed before the context ends. A key is never
 * changed after it is made: several threads may use one key at once.
 * Calls returning int give 1 on success and 0 on failure, leaving an error on
 * the calling thread's queue. */
#ifndef NBR_NBR_RSA_H
#define NBR_NBR_RSA_H

#include <stddef.h>

#include "nbr/nbr.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct NBR_RSA NBR_RSA;

/* A private key from modulus n, public exponent e, private exponent d and
 * the primes p and q; NULL on failure (numbers that do not form a key). */
NBR_RSA* NBR_RSA_from_numbers(NBR_Context* ctx, const unsigned char* n, size_t n_length,
                              const unsigned char* e, size_t e_length, const unsigned char* d,
                              size_t d_length, const unsigned char* p, size_t p_length,
                              const unsigned char* q, size_t q_length);

/* A new key with a modulus of `bits` bits and the public exponent 65537. */
NBR_RSA* NBR_RSA_generate(NBR_Context* ctx, int bits);

void NBR_RSA_free(NBR_RSA* key);

/* The modulus size in bytes; 0 for NULL. */
int NBR_RSA_size(const NBR_RSA* key);

/* One number of the key into buffer, right-aligned and zero-filled to
 * exactly `size` bytes; fails when the number needs more. With size 0 the
 * call only stores the number's own length in *length (may be NULL). */
#define NBR_RSA_N 0
#define NBR_RSA_E 1
#define NBR_RSA_D 2
#define NBR_RSA_P 3
#define NBR_RSA_Q 4
int NBR_RSA_get_number(const NBR_RSA* key, int which, unsigned char* buffer, size_t size,
                       size_t* length);

/* The raw private-key operation (no padding) on exactly NBR_RSA_size bytes
 * whose value is below the modulus; out gets NBR_RSA_size bytes. */
int NBR_RSA_private_raw(const NBR_RSA* key, const unsigned char* in, size_t length,
                        unsigned char* out);

/* The PKCS #1 v1.5 signature of data hashed with md; out holds
 * NBR_RSA_size bytes, *out_length gets the count. */
int NBR_RSA_sign(const NBR_RSA* key, const NBR_EVP_MD* md, const void* data, size_t length,
                 unsigned char* out, size_t* out_length);

#ifdef __cplusplus
}
#endif
#endif
