/* UTF-8 text and the local code page (the code set of the process's locale
 * when these functions were first used). Every returned text is new and
 * the caller frees it with free(). */
#ifndef WEBCORE_DVW_UTF8_H
#define WEBCORE_DVW_UTF8_H

#include <stdarg.h>
#include <stddef.h>

#include "nqe/nqe.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The process-wide UTF-8 code set and the calling thread's local one.
 * Failing to create them ends the process (exit status 1). */
nqe_cs_t* dvw_utf8_get_utf8_cs(void);
nqe_cs_t* dvw_utf8_get_local_cs(void);

/* Formats in UTF-8 into a new buffer (*out, from xmalloc); returns the
 * length, or -1 with *out NULL when out or format is NULL or the format
 * cannot be used. */
int dvw_utf8_sprintf(char** out, const char* format, ...);
int dvw_utf8_vsprintf(char** out, const char* format, va_list args);

/* Lower-cased copy (NULL for NULL); bytes that are no valid UTF-8 are
 * copied unchanged. */
char* dvw_utf8_strtolower(const char* text);
/* Case-insensitive comparison: <0, 0, >0; -1 if either is NULL. */
int dvw_utf8_stricmp(const char* a, const char* b);

/* Conversions of `length` bytes; length 0 gives a new empty text. NULL when
 * the input is no valid text of its code set. */
char* dvw_local_to_utf8(const char* text, size_t length);
/* Characters the local code page lacks are substituted. */
char* dvw_utf8_to_local(const char* text, size_t length);
/* As dvw_utf8_to_local, but NULL if any character had to be substituted. */
char* dvw_utf8_to_local_check_valid(const char* text, size_t length);

#ifdef __cplusplus
}
#endif
#endif
