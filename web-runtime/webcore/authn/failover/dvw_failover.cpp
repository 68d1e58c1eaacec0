// The failover handle's plain calls.
#include "webcore/failover/dvw_failover.h"

#include <new>

#include "webcore/failover/DVWFailoverCookieCutter.h"
#include "wwa_msgs.h"

namespace {

const DVWFailoverCookieCutter* cutter(const void* handle) {
    return static_cast<const DVWFailoverCookieCutter*>(handle);
}

}  // namespace

extern "C" {

unsigned long dvw_initialize_failover_handle3(const char* path, const kvw_config_interface_s* cfg,
                                              const char* stanza, const char* qualifier, int address_flags,
                                              const char* cookie_name, void** handle) {
    *handle = nullptr;
    unsigned long status = 0;
    auto* made = new (std::nothrow)
        DVWFailoverCookieCutter(path, cfg, stanza, qualifier, address_flags, cookie_name, &status);
    if (made == nullptr) return QNFWA0150E;
    if (status != 0) {
        delete made;
        return status;
    }
    *handle = made;
    return 0;
}

unsigned long dvw_initialize_failover_handle2(const char* path, const kvw_config_interface_s* cfg,
                                              const char* stanza, const char* qualifier, int address_flags,
                                              void** handle) {
    return dvw_initialize_failover_handle3(path, cfg, stanza, qualifier, address_flags, "KV-ID", handle);
}

unsigned long dvw_initialize_failover_handle(const char* path, const kvw_config_interface_s* cfg,
                                             const char* stanza, const char* qualifier, void** handle) {
    return dvw_initialize_failover_handle3(path, cfg, stanza, qualifier, DVWFailoverCookieCutter::kAddressIPv4,
                                           "KV-ID", handle);
}

void dvw_release_failover_handle(void** handle) {
    if (handle == nullptr) return;
    delete static_cast<DVWFailoverCookieCutter*>(*handle);
    *handle = nullptr;
}

int dvw_failover_is_domain_cookie(const void* handle) { return cutter(handle)->isDomainCookie() ? 1 : 0; }

int dvw_failover_is_activity_checking(const void* handle) { return cutter(handle)->isActivityChecking() ? 1 : 0; }

unsigned long dvw_generate_failover_cookie_contents2(const void* handle, azn_creds_h_t creds, time_t created,
                                                     time_t lifetime_expiry, time_t activity_expiry, char** value,
                                                     size_t* length, time_t* next_update) {
    return cutter(handle)->cut(creds, created, lifetime_expiry, activity_expiry, value, length, next_update);
}

unsigned long dvw_generate_failover_cookie_contents(const void* handle, azn_creds_h_t creds,
                                                    time_t lifetime_expiry, time_t activity_expiry, char** value,
                                                    size_t* length, time_t* next_update) {
    return cutter(handle)->cut(creds, 0, lifetime_expiry, activity_expiry, value, length, next_update);
}

unsigned long dvw_failover_cookie_authenticate2(const void* handle, const char* value, size_t length,
                                                const char* local_domain, int family, const char* address,
                                                const char* user_agent, const char* qop, char** mechanism,
                                                azn_creds_h_t* creds, time_t* created, time_t* lifetime_expiry) {
    DVWFailoverCookieCutter::Client client;
    client.localDomain = local_domain;
    client.family = family;
    client.address = address;
    client.userAgent = user_agent;
    client.qop = qop;
    return cutter(handle)->crack(value, length, client, mechanism, creds, created, lifetime_expiry);
}

unsigned long dvw_failover_cookie_authenticate(const void* handle, const char* value, size_t length,
                                               const char* local_domain, int family, const char* address,
                                               const char* user_agent, const char* qop, char** mechanism,
                                               azn_creds_h_t* creds, time_t* lifetime_expiry) {
    return dvw_failover_cookie_authenticate2(handle, value, length, local_domain, family, address, user_agent, qop,
                                             mechanism, creds, nullptr, lifetime_expiry);
}

unsigned long dvw_failover_cookie_refresh_expiration_time(const void* handle, const char* value, size_t length,
                                                          time_t activity_expiry, char** out, size_t* out_length,
                                                          time_t* next_update) {
    return cutter(handle)->freshenActivityTime(value, length, activity_expiry, out, out_length, next_update);
}

}  // extern "C"
