/* Hands a configuration description to the authentication module of a
 * mechanism (the token services "sso-create" and "sso-consume") through one
 * pass of the authentication framework, and returns the module's
 * configuration handle. */
#ifndef WEBCORE_KVW_CONFIGURE_CDAS_H
#define WEBCORE_KVW_CONFIGURE_CDAS_H

#ifdef __cplusplus
extern "C" {
#endif

/* 0 and the handle (NULL when the module has no configuration step), or a
 * status of the authentication framework. */
unsigned long kvw_configure_cdas(const char* mechanism, void* description, void** handle);

#ifdef __cplusplus
}
#endif
#endif
