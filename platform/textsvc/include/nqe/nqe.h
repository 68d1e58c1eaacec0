/* Text services: code sets, message catalogs, locales and formatting.
 * A small layer over glibc (iconv, catopen/catgets, locale data). */
#ifndef NQE_NQE_H
#define NQE_NQE_H

#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct nqe_cs nqe_cs_t;   /* a code set (conversion partner of UTF-8) */
typedef struct nqe_loc nqe_loc_t; /* a locale object */
typedef struct nqe_cat nqe_cat_t; /* an open message catalog */

/* Code sets. Names are iconv names; "UTF8" and "UTF-8" name UTF-8. */
nqe_cs_t* nqe_cs_new(const char* name);
void nqe_cs_free(nqe_cs_t* cs);
const char* nqe_cs_name(const nqe_cs_t* cs);
/* The same under the library's other name, where a null handle stands for
 * UTF-8 (the partner of every conversion) and is named "UTF-8". */
const char* nqe_get_cs_name(const nqe_cs_t* cs);
/* The process's local code-set name (nl_langinfo(CODESET)) into buf; 0 or -1. */
int nqe_os_cs_nam(char* buf, size_t size);

/* Converts len bytes of in (code set from) into a new malloc'd,
 * NUL-terminated text in code set to; *out_len gets its length (may be NULL).
 * Characters that cannot be mapped are replaced by '?' (or U+FFFD in UTF-8)
 * and counted in *substitutions (may be NULL). Returns NULL on failure
 * (invalid input sequence, unknown code set, no memory). */
char* nqe_cs_convert(const nqe_cs_t* from, const nqe_cs_t* to, const char* in, size_t len,
                     size_t* out_len, size_t* substitutions);

/* Locales. */
nqe_loc_t* nqe_loc_new(const char* name); /* NULL/"" = current locale */
void nqe_loc_free(nqe_loc_t* loc);
const char* nqe_loc_name(const nqe_loc_t* loc);
/* Canonical locale names: "en-us;q=0.8" -> "en_US", at most size-1 chars. */
int nqe_canonical_loc(const char* in, char* out, size_t size);
int nqe_canonical_lang(const char* in, char* out, size_t size);
/* The language of the process's LC_MESSAGES locale ("de" for de_DE.UTF-8,
 * "C" for the C and POSIX locales) into buf; 0, or -1 when it has none or
 * buf is too small. */
int nqe_os_lang_name(char* buf, size_t size);

/* Catalogs. flags bit 0 set: look the catalog up for loc (NULL = current
 * locale) along the NLS path, expanding %N (name), %L (locale), %l
 * (language), %t (territory), %c (code set) and %% as the C library does. */
nqe_cat_t* nqe_catopen(const char* name, int flags, const nqe_loc_t* loc);
/* The text of set/number converted to cs (NULL: catalog's own code set), or
 * dflt when absent. The text stays valid until the catalog is closed. */
const char* nqe_catgets(nqe_cat_t* cat, int set, int number, const char* dflt,
                        const nqe_cs_t* cs);
int nqe_catclose(nqe_cat_t* cat);
const char* nqe_get_nlspath(void);
const char* nqe_get_dir(void);
void nqe_set_dir(const char* dir);

/* Characters. Wide text is 16-bit units (nqe_unit_t). */
typedef unsigned short nqe_unit_t;

int nqe_os_cs_name(char* buf, size_t size);
void nqe_set_def_cs(nqe_cs_t* cs);
nqe_cs_t* nqe_get_def_cs(void);

/* One character of text: the bytes it takes (0 for the NUL character), -1
 * when the bytes are invalid or incomplete within len. */
int nqe_mbtowc(const nqe_cs_t* cs, nqe_unit_t* wc, const char* text, size_t len);
int nqe_mblen(const nqe_cs_t* cs, const char* text, size_t len);
/* Encodes a unit into buf (room for 8 bytes); bytes written, -1 when the
 * code set cannot hold it. */
int nqe_wctomb(const nqe_cs_t* cs, char* buf, nqe_unit_t wc);
/* Whole texts: units (bytes) written without the terminator, which is
 * added when there is room; (size_t)-1 on invalid input. */
size_t nqe_mbstowcs(const nqe_cs_t* cs, nqe_unit_t* dst, const char* src, size_t room);
size_t nqe_wcstombs(const nqe_cs_t* cs, char* dst, const nqe_unit_t* src, size_t room);

/* Converts len bytes between cs and UTF-8 (or 16-bit units) into at most
 * size bytes (units); the count written, negative when the input is invalid,
 * a character cannot be held or the target is too small. Not terminated. */
int nqe_to_utf8(const nqe_cs_t* cs, const char* src, size_t len, char* dst, size_t size);
int nqe_from_utf8(const nqe_cs_t* cs, const char* src, size_t len, char* dst, size_t size);
int nqe_to_ucs2(const nqe_cs_t* cs, const char* src, size_t len, nqe_unit_t* dst, size_t size);
/* Restartable forms: convert as much as fits, advancing the positions and
 * counts; 0, or -1 on invalid input (positions at the bad character). */
int nqe_to_ucs2_r(const nqe_cs_t* cs, const char** src, size_t* left, nqe_unit_t** dst,
                  size_t* room);
int nqe_from_ucs2_r(const nqe_cs_t* cs, const nqe_unit_t** src, size_t* left, char** dst,
                    size_t* room);

/* Searches that only ever match whole characters. */
char* nqe_strchr(const nqe_cs_t* cs, const char* text, int c);
char* nqe_strrchr(const nqe_cs_t* cs, const char* text, int c);
char* nqe_strstr(const nqe_cs_t* cs, const char* text, const char* sought);
/* Copy / append at most limit bytes without splitting a character; the
 * caller terminates. Return dst. */
char* nqe_strncpy(const nqe_cs_t* cs, char* dst, const char* src, size_t limit);
char* nqe_strncat(const nqe_cs_t* cs, char* dst, const char* src, size_t limit);
/* Order ignoring case under a locale (null: Unicode case mapping). */
int nqe_strnicmp(const nqe_cs_t* cs, const nqe_loc_t* loc, const char* a, const char* b,
                 size_t len);
int nqe_stricmp(const nqe_cs_t* cs, const nqe_loc_t* loc, const char* a, const char* b);
/* Lower-cases in place, keeping the byte count (a character whose lower
 * case takes another number of bytes stays); null on invalid text. */
char* nqe_strlower(const nqe_cs_t* cs, char* text);

nqe_unit_t nqe_towlower(const nqe_loc_t* loc, nqe_unit_t c);
int nqe_wcsnicmp(const nqe_loc_t* loc, const nqe_unit_t* a, const nqe_unit_t* b, size_t len);
int nqe_iswspace(nqe_unit_t c);
size_t nqe_wcslen(const nqe_unit_t* text);
nqe_unit_t* nqe_wcschr(const nqe_unit_t* text, nqe_unit_t c);
int nqe_wcsncmp(const nqe_unit_t* a, const nqe_unit_t* b, size_t len);

/* printf into a buffer of size bytes (always NUL-terminated); returns the
 * length the whole output needs, or -1 on a bad conversion. */
int nqe_vsprintf(char* buf, size_t size, const char* fmt, va_list ap);

#ifdef __cplusplus
}
#endif
#endif
