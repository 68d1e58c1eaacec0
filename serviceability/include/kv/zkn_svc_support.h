/* What the serviceability layer needs of the plug-in utility library: lock
 * wrappers and the printf engine (from the library itself), and the
 * process's code sets and locale. */
#ifndef ZKN_SVC_SUPPORT_H
#define ZKN_SVC_SUPPORT_H

#include <pthread.h>
#include <stdarg.h>
#include <stddef.h>

#include "nqe/nqe.h"
#include "zkn/zkn_printf.h"
#include "zkn/zkn_thread_lock.h"

#ifdef __cplusplus
extern "C" {
#endif

nqe_cs_t* zknsvc_get_local_code_page(void);
nqe_cs_t* zknsvc_get_utf8_code_page(void);
nqe_loc_t* zknsvc_get_locale(void);
const char* zknsvc_get_locale_name(void);

#ifdef __cplusplus
}
#endif
#endif
