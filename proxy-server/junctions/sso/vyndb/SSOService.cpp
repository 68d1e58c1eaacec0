#include "junctions/SSOService.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "junctions/jct_status.h"
#include "kv/bexa_rescreds.h"
#include "kv/kv_svc.h"
#include "server/config/kx_config.h"
#include "vyn_cache.h"
#include "webcore/kvw_stanza.h"
#include "webcore/webmsg.h"

namespace {

vyn_cache_t* g_cache = nullptr;
// Whether initSSO opened the registry adapter's handle (and so closes it).
bool g_ownsRegistry = false;

unsigned nonNegative(int32_t v) { return v > 0 ? static_cast<unsigned>(v) : 0u; }

void clearAndFree(char* text) {
    if (text == nullptr) return;
    volatile char* p = text;
    while (*p != '\0') *p++ = '\0';
    free(text);
}

// The policy store directory named by [aznapi-configuration] db-file of the
// configuration file; relative to the file's own directory. Empty when none.
std::string policyStoreOf(const char* configurationFile) {
    unsigned long st = 0;
    stanzaFile* reader = stzFileOpen(configurationFile, STZ_FLAG_READ, &st);
    if (reader == nullptr) return {};
    std::string dir;
    if (stzMoveEntry(reader, "aznapi-configuration", "db-file") == 1 && reader->value != nullptr)
        dir = reader->value;
    stzFileClose(reader);
    if (dir.empty() || dir.front() == '/') return dir;
    std::string file = configurationFile;
    size_t slash = file.rfind('/');
    return (slash == std::string::npos ? std::string(".") : file.substr(0, slash == 0 ? 1 : slash)) + "/" + dir;
}

// The resource credential through the registry adapter: first as a
// resource ("r:"), then as a resource group ("g:").
unsigned long registryLookup(const char* user, const char* resource, char** backendUser, char** password) {
    if (bexa_registry_handle == nullptr) return 1;
    const char* domain = kxcfg.ssl_ssl_local_domain != nullptr ? kxcfg.ssl_ssl_local_domain : "Default";
    bexa_user_t who{user, domain};
    std::string name = std::string("r:") + (resource != nullptr ? resource : "");
    bexa_rescred_t cred{};
    cred.resource = name.c_str();
    unsigned long rc = bexa_get_rescreds(bexa_registry_handle, &who, &cred);
    if (rc == BEXA_S_NOT_FOUND) {
        name[0] = 'g';
        cred = bexa_rescred_t{};
        cred.resource = name.c_str();
        rc = bexa_get_rescreds(bexa_registry_handle, &who, &cred);
        if (rc == BEXA_S_NOT_FOUND) return QNFWA0603E;
    }
    if (rc != 0) {
        KV_SVC_MSG_UTF8(trv_svc_handle, wwa_s_jct, svc_c_sev_error, QNFWA0601E, user, rc);
        return QNFWA0601E;
    }
    unsigned long status = 0;
    if (cred.user_id == nullptr || cred.user_id[0] == '\0') {
        KV_SVC_MSG_UTF8(trv_svc_handle, wwa_s_jct, svc_c_sev_error, QNFWA0602E, user);
        status = QNFWA0602E;
    } else if (cred.password == nullptr || cred.password_len == 0) {
        KV_SVC_MSG_UTF8(trv_svc_handle, wwa_s_jct, svc_c_sev_error, QNFWA0603E, user);
        status = QNFWA0603E;
    } else {
        *backendUser = strdup(cred.user_id);
        *password = strdup(cred.password);
        if (*backendUser == nullptr || *password == nullptr) {
            free(*backendUser);
            clearAndFree(*password);
            *backendUser = *password = nullptr;
            status = QNFWA0601E;
        }
    }
    bexa_rescred_free(&cred);
    return status;
}

}  // namespace

unsigned long SSOService::initSSO(const char* configurationFile) {
    if (configurationFile != nullptr && bexa_registry_handle == nullptr) {
        std::string store = policyStoreOf(configurationFile);
        if (!store.empty()) {
            char* reason = nullptr;
            unsigned long rc = bexa_registry_open(store.c_str(), &reason);
            if (rc != 0) {
                // The reason names the vault file and line, never a password.
                KV_SVC_DEBUG(trv_svc_handle, wwa_s_jct, 1, "credential vault: %s", reason != nullptr ? reason : "");
                free(reason);
                KV_SVC_MSG_UTF8(trv_svc_handle, wwa_s_jct, svc_c_sev_error, QNFWA0609E, rc);
                return QNFWA0608E;
            }
            g_ownsRegistry = true;
        }
    }
    if (kxcfg.vyn_cache_vyn_cache_enabled != 0 && g_cache == nullptr) {
        if (vyn_cache_create(nonNegative(kxcfg.vyn_cache_vyn_cache_entry_lifetime),
                             nonNegative(kxcfg.vyn_cache_vyn_cache_entry_idle_timeout),
                             nonNegative(kxcfg.vyn_cache_vyn_cache_size), &g_cache) == 0) {
            KV_SVC_MSG_UTF8(trv_svc_handle, wwa_s_jct, svc_c_sev_error, QNFYT0454E, ENOMEM);
            return QNFYT0454E;
        }
    }
    return 0;
}

void SSOService::shutdownSSO() {
    if (g_cache != nullptr) {
        pthread_mutex_lock(vyn_cache_mutex_get(g_cache));
        vyn_cache_flush(g_cache);
        pthread_mutex_unlock(vyn_cache_mutex_get(g_cache));
        vyn_cache_destroy(g_cache);
        g_cache = nullptr;
    }
    if (g_ownsRegistry) {
        bexa_registry_close();
        g_ownsRegistry = false;
    }
}

bool SSOService::isServiceSupported(int service) { return service < 3; }

unsigned long SSOService::mapPrincipal(const char* user, const char* resource, int service,
                                       char** backendUser, char** password) {
    if (service == YT_SSO_SERVICE_SUPPLY) {
        *backendUser = nullptr;
        *password = nullptr;
        if (user == nullptr) return QNFWA0601E;
        const char* fixed = kxcfg.junction_basicauth_dummy_passwd;
        *backendUser = strdup(user);
        *password = strdup(fixed != nullptr ? fixed : "");
        return 0;
    }
    if (service != YT_SSO_SERVICE_VYN) return 0;
    *backendUser = nullptr;
    *password = nullptr;
    if (user == nullptr) return QNFWA0601E;

    if (g_cache != nullptr) {
        pthread_mutex_lock(vyn_cache_mutex_get(g_cache));
        const char* cachedUser = nullptr;
        const char* cachedPassword = nullptr;
        if (vyn_cache_lookup(g_cache, user, resource, &cachedUser, &cachedPassword) == 1) {
            *backendUser = cachedUser != nullptr ? strdup(cachedUser) : nullptr;
            *password = cachedPassword != nullptr ? strdup(cachedPassword) : nullptr;
            pthread_mutex_unlock(vyn_cache_mutex_get(g_cache));
            return 0;
        }
        pthread_mutex_unlock(vyn_cache_mutex_get(g_cache));
    }

    // The vault is reached through the registry adapter: the direct LDAP
    // way needs an LDAP client, which this server does not enable.
    unsigned long status = registryLookup(user, resource, backendUser, password);
    if (status == 0 && g_cache != nullptr) {
        pthread_mutex_lock(vyn_cache_mutex_get(g_cache));
        vyn_cache_add(g_cache, user, resource, *backendUser, *password);
        pthread_mutex_unlock(vyn_cache_mutex_get(g_cache));
    }
    return status;
}
