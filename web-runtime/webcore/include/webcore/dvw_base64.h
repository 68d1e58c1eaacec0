/* Base64 in two alphabets: the standard one ("+/") and a variant whose last
 * character is "-" (used where "/" cannot appear, e.g. in token and key
 * files). Lengths are byte counts. Decoders skip white space, line ends and
 * any character outside their own alphabet; "=" ends the input. */
#ifndef WEBCORE_DVW_BASE64_H
#define WEBCORE_DVW_BASE64_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

extern const char std_alphabet[65];
extern const char new_alphabet[65];
extern const unsigned char std_reverse_alphabet[128];
extern const unsigned char new_reverse_alphabet[128];

/* Encoded size without the NUL: (length + 2) / 3 * 4. */
#define DVW_BASE64_ENCODED_LEN(length) (((length) + 2) / 3 * 4)

/* Write the text and a NUL into buffer (DVW_BASE64_ENCODED_LEN + 1 bytes);
 * *out_len (may be NULL) gets the characters written. Return buffer. */
char* base64_std_encode2(const void* data, size_t length, char* buffer, size_t* out_len);
char* mime64_encode2(const void* data, size_t length, char* buffer, size_t* out_len);
/* New NUL-terminated text from xmalloc. */
char* base64_std_encode(const void* data, size_t length);
char* mime64_encode(const void* data, size_t length);

/* Decode into buffer; *out_len gets the byte count. The buffer needs at
 * most `length` bytes. Return buffer. */
void* base64_std_decode2(const char* text, size_t length, void* buffer, size_t* out_len);
void* mime64_decode2(const char* text, size_t length, void* buffer, size_t* out_len);
/* Decode only the canonical text of some bytes (what the encoders write:
 * whole groups, exact "=" padding, no other character, unused bits zero)
 * into buffer (length / 4 * 3 bytes); 1 with *out_len set, or 0 (with
 * *out_len 0) for any other text, the empty one included. Token texts are
 * read this way, so that one token has one spelling. */
int base64_std_decode_canonical(const char* text, size_t length, void* buffer, size_t* out_len);
int mime64_decode_canonical(const char* text, size_t length, void* buffer, size_t* out_len);
/* Decode into a new buffer of length + 1 bytes. base64_std_decode uses the
 * plain allocator: on failure *out is NULL and *out_len is left alone;
 * mime64_decode uses xmalloc. */
void base64_std_decode(const char* text, size_t length, unsigned char** out, size_t* out_len);
void mime64_decode(const char* text, size_t length, unsigned char** out, size_t* out_len);

#ifdef __cplusplus
}
#endif
#endif
