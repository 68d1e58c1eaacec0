/* The simple module interface: what an xauthn module exports (the module
 * adapter drives it) and the identity record it fills. */
#ifndef XAUTHN_XAUTHN_H
#define XAUTHN_XAUTHN_H

#include "xauthn/xnvlist.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef yt_identity_t xauthn_identity;

/* xauthn statuses: small numbers, 0 for success (the glue maps them). */
#define XAUTHN_S_OK 0UL
#define XAUTHN_S_AUTH_FAILURE 1UL
#define XAUTHN_S_INTERNAL 2UL
#define XAUTHN_S_MODULE_FAILURE 3UL
#define XAUTHN_S_BAD_ARGUMENT 4UL
#define XAUTHN_S_NO_MEMORY 5UL
#define XAUTHN_S_NOT_SUPPORTED 10UL
#define XAUTHN_S_INFO_UNAVAILABLE 14UL
#define XAUTHN_S_PASSWORD_EXPIRED 17UL
#define XAUTHN_S_MAX 37UL

/* The module's configuration step, registered from xauthn_initialize. */
typedef unsigned long (*xauthn_configure_t)(void* input, void** handle);

unsigned long xauthn_initialize(int argc, const char** argv);
unsigned long xauthn_authenticate(xnvlist_t* list, xauthn_identity* identity);
unsigned long xauthn_change_password(xnvlist_t* list);
unsigned long xauthn_shutdown(void);

/* Registers the configuration step (the last call wins). */
void kvxauthn_set_configure_function(xauthn_configure_t configure);

#ifdef __cplusplus
}
#endif
#endif
