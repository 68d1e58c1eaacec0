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

/* printf into a buffer of size bytes (always NUL-terminated); returns the
 * length the whole output needs, or -1 on a bad conversion. */
int nqe_vsprintf(char* buf, size_t size, const char* fmt, va_list ap);

#ifdef __cplusplus
}
#endif
#endif
