/* Text forms of values for marshalled data (session data items and the
 * like). Each marshal call takes a size in/out and a buffer: with a NULL
 * buffer it only stores the size needed (NUL included) and returns 0; with
 * a buffer smaller than that it stores the needed size and returns the
 * insufficient-memory status; otherwise it writes the text and returns 0.
 * Errors in the value are "Invalid argument", logged as a notice. */
#ifndef WEBCORE_DVW_MARSHAL_H
#define WEBCORE_DVW_MARSHAL_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Standard base64. Needed size (length + 2) / 3 * 4 + 1; after success
 * *size holds the characters written (without the NUL). */
unsigned long dvw_util_marshal_base64(const void* data, size_t length, size_t* size, char* buffer);
/* The needed size is the text's length; after success *size holds the
 * decoded byte count. */
unsigned long dvw_util_unmarshal_base64(const char* text, size_t* size, void* buffer);

/* "0x%lx", or "-0x%lx" of the magnitude for a negative value. After success
 * *size holds the bytes used, NUL included. */
unsigned long dvw_util_marshal_long(long value, size_t* size, char* buffer);
unsigned long dvw_util_marshal_ulong(unsigned long value, size_t* size, char* buffer);
/* Decimal, "0x" hexadecimal or leading-"0" octal. Anything after the number,
 * or a value out of range, is "Invalid argument" (*out still gets the value
 * read). */
unsigned long dvw_util_unmarshal_long(const char* text, long* out);
unsigned long dvw_util_unmarshal_ulong(const char* text, unsigned long* out);

/* 0 -> "false", 1 -> "true"; other values are "Invalid argument". */
unsigned long dvw_util_marshal_bool(int value, size_t* size, char* buffer);
/* Exactly "false" -> 0, exactly "true" -> 1; anything else is an error. */
unsigned long dvw_util_unmarshal_bool(const char* text, int* out);

#ifdef __cplusplus
}
#endif
#endif
