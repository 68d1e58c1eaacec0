/* The reader of a browser's Negotiate token: a raw NTLM token, a Kerberos
 * token in the GSS-API initial-context header, or an SPNEGO NegTokenInit
 * (RFC 4178) whose mechToken is taken out. It only decodes.
 *
 * Results: 0 success, 1 malformed or unsupported token, 2 out of memory. */
#ifndef WEBCORE_SPNEGO_H
#define WEBCORE_SPNEGO_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SPNEGO_OK 0
#define SPNEGO_MALFORMED 1
#define SPNEGO_NO_MEMORY 2

/* Token types. */
#define SPNEGO_NEG_TOKEN_INIT 0
#define SPNEGO_NEG_TOKEN_RESP 1 /* never produced by the decoder */
#define SPNEGO_NTLM 2
#define SPNEGO_KERBEROS 3

typedef struct spnego_block {
    uint32_t length;
    unsigned char* data; /* NULL when the part is absent */
} spnego_block_t;

typedef struct spnego_token {
    int type;
    /* Types 2 and 3: the whole token. */
    spnego_block_t raw;
    /* Type 0: the parts present (mechTypes is the undecoded content of the
     * mechanism-type SEQUENCE, reqFlags the BIT STRING's bits). */
    spnego_block_t mechTypes;
    spnego_block_t reqFlags;
    spnego_block_t mechToken;
    spnego_block_t mechListMIC;
} spnego_token_t;

/* Decodes length bytes of text (base64 in the standard alphabet when
 * base64 is non-zero, else the bytes themselves). On failure *token is
 * NULL. */
int spnegoDecode(const char* text, size_t length, spnego_token_t** token, int base64);

/* The mechanism token of a base64 Negotiate token: the raw token of types
 * 2 and 3, the mechToken of a NegTokenInit (a NegTokenInit without one
 * gives 1). *mechToken points into *token, which the caller releases with
 * spnegoFree after use. Returns 0 without decoding when an out pointer is
 * NULL. */
int spnegoGetMechToken(const char* text, size_t length, const unsigned char** mechToken,
                       size_t* mechTokenLength, spnego_token_t** token);

/* Releases a token of any type and clears the pointer; NULL is ignored. */
void spnegoFree(spnego_token_t** token);

#ifdef __cplusplus
}
#endif
#endif
