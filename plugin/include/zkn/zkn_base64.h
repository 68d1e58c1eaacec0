/* Base64 over caller buffers in the standard and the URI alphabet. */
#ifndef ZKN_BASE64_H
#define ZKN_BASE64_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the text and a NUL into out, which must hold
 * 4 * ceil(length / 3) + 1 bytes; with less room nothing is written. */
void zkn_base64_std_encode(const unsigned char* bytes, size_t length, char* out, size_t out_size);
void zkn_base64_uri_encode(const unsigned char* bytes, size_t length, char* out, size_t out_size);

/* Decodes at most length characters into out. *decoded holds the room of
 * out on entry and the decoded byte count on return; text that needs more
 * room than that decodes nothing (count 0). A null out is a programming
 * error that ends the process. */
void zkn_base64_std_decode(const char* text, size_t length, unsigned char* out, size_t* decoded);
void zkn_base64_uri_decode(const char* text, size_t length, unsigned char* out, size_t* decoded);

#ifdef __cplusplus
}
#endif
#endif
