/* What the serviceability layer needs of the plug-in utility library: lock
 * wrappers, the printf engine and the process's code sets and locale. */
#ifndef ZKN_SVC_SUPPORT_H
#define ZKN_SVC_SUPPORT_H

#include "zkn/zkn_code_pages.h"
#include "zkn/zkn_printf.h"
#include "zkn/zkn_thread_lock.h"

#endif
