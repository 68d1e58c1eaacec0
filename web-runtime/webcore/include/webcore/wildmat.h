/* Shell-style wildcard matching of a whole text against a whole pattern:
 * "*" any sequence, "?" any one character, "\" makes the next character
 * literal, "[...]" a class ("^" first inverts; "]" or "-" first is a member;
 * "a-z" a range by character value). Case-sensitive. One algorithm for
 * bytes, wide characters and UTF-16 code units. */
#ifndef WEBCORE_WILDMAT_H
#define WEBCORE_WILDMAT_H

#include <wchar.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when the text matches the pattern, else 0 (also for NULL arguments). */
int wildmat(const char* text, const char* pattern);
int wildmat_w(const wchar_t* text, const wchar_t* pattern);
int wildmat_u(const char16_t* text, const char16_t* pattern);

#ifdef __cplusplus
}

/* The worker: 1 match, 0 no match, -1 abort (the text ran out, so no later
 * start of an enclosing "*" can match either). Instantiated for char,
 * wchar_t and char16_t. Bytes compare as signed 8-bit values in ranges,
 * UTF-16 units as unsigned, wide characters as signed 32-bit values. */
template <typename C>
int DoMatch(const C* text, const C* pattern);
#endif

#endif
