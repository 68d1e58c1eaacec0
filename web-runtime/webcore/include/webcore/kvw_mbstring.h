/* Multibyte text in the process's current locale (LC_CTYPE). Multibyte
 * characters are stepped over whole; a byte that starts no valid character
 * counts as one single-byte character unless said otherwise. */
#ifndef WEBCORE_KVW_MBSTRING_H
#define WEBCORE_KVW_MBSTRING_H

#ifdef __cplusplus
extern "C" {
#endif

/* First / last position whose character is the single byte ch, or NULL. */
char* kvw_mb_strchr(const char* text, int ch);
char* kvw_mb_strrchr(const char* text, int ch);
/* Number of characters, or -1 when the text holds an invalid sequence. */
long kvw_mbs_strlen(const char* text);
/* 1 if every character is a single byte in `allowed` or a byte that starts
 * no valid character; 0 at the first multibyte character or other byte. */
int kvw_mbs_checkascii(const char* text, const char* allowed);
/* Nonzero if the first character is one byte and a decimal digit. */
int kvw_mbs_isdigit(const char* text);
/* First case-insensitive occurrence of pattern, or NULL; an empty pattern
 * gives text. */
char* kvw_mb_stristr(const char* text, const char* pattern);

#ifdef __cplusplus
}
#endif
#endif
