/* The process's code sets and locale: one UTF-8 code set, and a local code
 * page and a locale object per thread, taken by every code-set-aware
 * operation of the library. */
#ifndef ZKN_CODE_PAGES_H
#define ZKN_CODE_PAGES_H

#include "nqe/nqe.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Makes the process-wide UTF-8 code set, once (the message set-up calls it;
 * the getter does too on first use). */
void zknsvc_code_pages_init(void);
nqe_cs_t* zknsvc_get_local_code_page(void);
nqe_cs_t* zknsvc_get_utf8_code_page(void);
nqe_loc_t* zknsvc_get_locale(void);
const char* zknsvc_get_locale_name(void);

#ifdef __cplusplus
}
#endif
#endif
