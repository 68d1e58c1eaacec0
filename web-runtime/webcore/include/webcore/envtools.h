/* Process services of the utility library: environment variables, the
 * library's installation directory, shared libraries with readable errors,
 * a directory reader that skips "." and "..", and a stack backtrace. */
#ifndef WEBCORE_ENVTOOLS_H
#define WEBCORE_ENVTOOLS_H

#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Environment: 0 on success, nonzero on failure (1 for a NULL argument). */
const char* envtools_getenv(const char* name); /* NULL for a NULL name or an unset variable */
/* Puts "name=value" into the environment; the string is kept by the
 * environment and never freed. */
int envtools_putenv(const char* name, const char* value);
/* "old:element", or the element alone when the variable is unset or empty. */
int envtools_append_path(const char* name, const char* element);
/* "element:old", or the element alone when the variable is unset or empty. */
int envtools_prepend_path(const char* name, const char* element);

/* The library's installation directory, "/opt/kvwebrte/" below the
 * installation root in force when first asked (trailing "/" included). */
extern char* kvwebrte_idir;
void kvwebrte_idir_init(void);
const char* get_kvwebrte_install_dir(void);

/* Shared libraries: true, or false with a new error text the caller frees. */
bool kvw_shlib_open(const char* path, void** library, char** error);
bool kvw_shlib_resolve(void* library, const char* symbol, void** address, char** error);
int kvw_shlib_close(void* library);

/* Directory reading. */
typedef struct kvw_dir kvw_dir_t;
/* 0 and a handle, or the status of QNFWA0150E (no memory) or QNFWA2082E (the
 * directory cannot be opened). */
unsigned long kvw_opendir(const char* path, kvw_dir_t** handle);
/* Next entry name, valid until the next call; "." and ".." are skipped. NULL
 * at the end or on a read error. */
const char* kvw_readdir(kvw_dir_t* handle);
void kvw_closedir(kvw_dir_t* handle);

/* Writes the calling thread's stack to standard error, leaving out the first
 * `skip` frames; `extra` (a faulting address, say) is listed first when not
 * NULL. */
void dvw_backtrace(int skip, void* extra);
/* One frame's text as dvw_backtrace writes it: the symbol between "(" and the
 * last "+" before ")" demangled when it can be, else the raw text. The
 * caller frees the result. */
char* dvw_backtrace_symbol_text(const char* raw);

#ifdef __cplusplus
}
#endif
#endif
