/* The DER forms of the single sign-on structures and of the token
 * container. Every structure is a SEQUENCE whose first element is INTEGER 1;
 * texts are OCTET STRINGs that include their terminating NUL (a NULL text
 * is written as one NUL byte); INTEGERs carry signed 32-bit values;
 * timestamps go as their low 32 bits. Attribute list: SEQUENCE {1, SEQUENCE
 * OF attribute}; attribute: SEQUENCE {1, name, SEQUENCE OF value}.
 *
 * With the local-code-page flag, texts are converted from UTF-8 to the
 * local code page when written and back when read.
 *
 * Encoders return 1 and hand out a new buffer (free with free()) and its
 * length, or 0. Decoders read the first element of the buffer (bytes after
 * it, such as encryption padding, are ignored) and return 1 with a new
 * structure, or 0 with *out NULL. */
#ifndef WEBCORE_CDSSO_CDSSO_ASN_H
#define WEBCORE_CDSSO_CDSSO_ASN_H

#include <stddef.h>
#include <stdint.h>

#include "webcore/cdsso.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The token container: SEQUENCE {1, version, encrypted, signed,
 * signature, data}. */
typedef struct cdsso_token {
    int32_t version;   /* 410 in CBC mode, 372 in ECB mode */
    int32_t encrypted; /* 2 when the data is encrypted (any non-zero counts) */
    int32_t sign;      /* 1 when a signature is present (any non-zero counts) */
    int32_t signature_length;
    unsigned char* signature;
    int32_t data_length;
    unsigned char* data;
} cdsso_token;

void cdsso_token_struct_free(cdsso_token* token);

int asnEncodeToken(const cdsso_token* token, int local_code_page, size_t* length,
                   unsigned char** buffer);
int asnDecodeToken(size_t length, const unsigned char* buffer, int local_code_page,
                   cdsso_token** out);
int asnEncodeAuthTok(const cdsso_authtok* token, int local_code_page, size_t* length,
                     unsigned char** buffer);
int asnDecodeAuthTok(size_t length, const unsigned char* buffer, int local_code_page,
                     cdsso_authtok** out);
int asnEncodeVFT(const cdsso_vft* token, int local_code_page, size_t* length,
                 unsigned char** buffer);
int asnDecodeVFT(size_t length, const unsigned char* buffer, int local_code_page,
                 cdsso_vft** out);
int asnEncodeECC(const cdsso_ecc* token, int local_code_page, size_t* length,
                 unsigned char** buffer);
int asnDecodeECC(size_t length, const unsigned char* buffer, int local_code_page,
                 cdsso_ecc** out);

#ifdef __cplusplus
}
#endif
#endif
