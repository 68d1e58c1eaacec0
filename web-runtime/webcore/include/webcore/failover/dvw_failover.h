/* Failover cookies for callers of the utility library: the failover handle
 * (an opaque DVWFailoverCookieCutter) and the calls that wrap it. Out
 * values are malloc'd texts the caller frees; out credentials belong to
 * the caller. Statuses are message codes, 0 for success. */
#ifndef WEBCORE_FAILOVER_DVW_FAILOVER_H
#define WEBCORE_FAILOVER_DVW_FAILOVER_H

#include <stddef.h>
#include <time.h>

#include "azn.h"
#include "webcore/kvw_config.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The handle is NULL unless the status is 0. The cookie name is used only
 * in messages ("KV-ID" for the calls without it); address flags 1 hand an
 * IPv4 client address to the failover login, 2 any address. */
unsigned long dvw_initialize_failover_handle3(const char* path, const kvw_config_interface_s* cfg,
                                              const char* stanza, const char* qualifier, int address_flags,
                                              const char* cookie_name, void** handle);
unsigned long dvw_initialize_failover_handle2(const char* path, const kvw_config_interface_s* cfg,
                                              const char* stanza, const char* qualifier, int address_flags,
                                              void** handle);
unsigned long dvw_initialize_failover_handle(const char* path, const kvw_config_interface_s* cfg,
                                             const char* stanza, const char* qualifier, void** handle);
void dvw_release_failover_handle(void** handle);

int dvw_failover_is_domain_cookie(const void* handle);
/* 1 when "failover-update-cookie" is 0 or more. */
int dvw_failover_is_activity_checking(const void* handle);

unsigned long dvw_generate_failover_cookie_contents2(const void* handle, azn_creds_h_t creds, time_t created,
                                                     time_t lifetime_expiry, time_t activity_expiry, char** value,
                                                     size_t* length, time_t* next_update);
unsigned long dvw_generate_failover_cookie_contents(const void* handle, azn_creds_h_t creds,
                                                    time_t lifetime_expiry, time_t activity_expiry, char** value,
                                                    size_t* length, time_t* next_update);

unsigned long dvw_failover_cookie_authenticate2(const void* handle, const char* value, size_t length,
                                                const char* local_domain, int family, const char* address,
                                                const char* user_agent, const char* qop, char** mechanism,
                                                azn_creds_h_t* creds, time_t* created, time_t* lifetime_expiry);
unsigned long dvw_failover_cookie_authenticate(const void* handle, const char* value, size_t length,
                                               const char* local_domain, int family, const char* address,
                                               const char* user_agent, const char* qop, char** mechanism,
                                               azn_creds_h_t* creds, time_t* lifetime_expiry);

unsigned long dvw_failover_cookie_refresh_expiration_time(const void* handle, const char* value, size_t length,
                                                          time_t activity_expiry, char** out, size_t* out_length,
                                                          time_t* next_update);

#ifdef __cplusplus
}
#endif
#endif
