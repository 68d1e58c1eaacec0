/* Percent-encoding with five character sets, and decoding of the macro
 * set. Encoders append to out; a negative length means up to the NUL. */
#ifndef ZKN_URI_ENCODE_H
#define ZKN_URI_ENCODE_H

#include "zkn/zkn_string.h"

enum uri_encoding_type { URI_ENCODE_DEFAULT = 0, URI_ENCODE_FORM_ARG, URI_ENCODE_QUERY, URI_ENCODE_ASCII, URI_ENCODE_MACRO };

bool zkn_uri_encode(ZKNStringT<char>* out, const char* text, int length);
bool zkn_uri_encode_form_arg(ZKNStringT<char>* out, const char* text, int length);
bool zkn_uri_encode_query(ZKNStringT<char>* out, const char* text, int length);
bool zkn_uri_encode_ascii(ZKNStringT<char>* out, const char* text, int length);
bool zkn_uri_encode_macro(ZKNStringT<char>* out, const char* text, int length);
/* Reverses the macro set: only escapes of bytes that set escapes decode. */
bool zkn_uri_decode_macro(ZKNStringT<char>* out, const char* text, int length);

#endif
