/* What the serviceability layer needs of the plug-in utility library:
 * mutex helpers that abort on failure, the process's code sets and locale,
 * and a printf engine that formats in two steps. */
#ifndef ZKN_SVC_SUPPORT_H
#define ZKN_SVC_SUPPORT_H

#include <pthread.h>
#include <stdarg.h>
#include <stddef.h>

#include "nqe/nqe.h"

#ifdef __cplusplus
extern "C" {
#endif

int zknthread_mutex_lock(pthread_mutex_t* mutex);
int zknthread_mutex_unlock(pthread_mutex_t* mutex);

nqe_cs_t* zknsvc_get_local_code_page(void);
nqe_cs_t* zknsvc_get_utf8_code_page(void);
nqe_loc_t* zknsvc_get_locale(void);
const char* zknsvc_get_locale_name(void);

typedef struct zkn_vsnprintf_ctx {
    const char* format;
    va_list args;
    int have_args;
} zkn_vsnprintf_ctx_t;

int zkn_vsnprintf_parse(zkn_vsnprintf_ctx_t* ctx, const nqe_cs_t* cs, const char* format,
                        va_list args);
int zkn_vsnprintf_render(zkn_vsnprintf_ctx_t* ctx, char* buffer, size_t size);
void zkn_vsnprintf_done(zkn_vsnprintf_ctx_t* ctx);

#ifdef __cplusplus
}
#endif
#endif
