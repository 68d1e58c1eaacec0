#include "junctions/SSOService.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "KVWLDAPClient.h"
#include "kv/bexa_registry.h"
#include "kv/olq.h"
#include "kv/vyn.h"
#include "junctions/jct_status.h"
#include "kv/bexa_rescreds.h"
#include "kv/kv_svc.h"
#include "server/config/kx_config.h"
#include "vyn_cache.h"
#include "kv/kv_stanza.h"
#include "webcore/webmsg.h"
#include "kv/fiber/parker.h"

namespace {

void clearAndFree(char* text);

// The direct way to the vault: six slots, each a connection of the
// registry library with its vault binding, opened on first use and again
// after a lost connection. A look-up holds one slot for the vault call;
// further callers wait for a free one.
constexpr int kSlots = 6;
constexpr int kReconnects = 3;  // lost connections one look-up survives
struct Slot {
    Vyn_binding_t binding = nullptr;
    void* handle = nullptr;      // the registry library's handle state
    void* connection = nullptr;  // what the binding is opened on
    bool inUse = false;
};
std::mutex g_poolMutex;
// Requests waiting for a free handle park (their serving thread goes on).
kv::fiber::Condition g_poolFree;
Slot g_slots[kSlots];
int g_waiters = 0;
bool g_directMode = false;

const char* localDomain() { return kxcfg.ssl_ssl_local_domain != nullptr ? kxcfg.ssl_ssl_local_domain : "Default"; }

// A fresh registry connection and vault binding for the slot; 0 or the
// failure status (logged).
unsigned long reconnect(Slot& slot) {
    if (slot.binding != nullptr) {
        Vyn_close(slot.binding);
        slot.binding = nullptr;
    }
    unsigned long code = OLQ_S_UNAVAILABLE;
    if (slot.handle != nullptr) {
        if (olq_handle_retry(&slot.connection, slot.handle, &code) == 0) {
            KV_SVC_MSG_UTF8(trv_svc_handle, wwa_s_jct, svc_c_sev_error, QNFWA0609E, code);
            return QNFWA0608E;
        }
    } else if (unsigned long rc = olq_handle_get(5, &slot.connection, &slot.handle); rc != 0) {
        KV_SVC_MSG_UTF8(trv_svc_handle, wwa_s_jct, svc_c_sev_error, QNFWA0609E, rc);
        slot.handle = nullptr;
        return QNFWA0608E;
    }
    if (int rc = Vyn_open_sec_domain(slot.connection, localDomain(), &slot.binding); rc != 0) {
        slot.binding = nullptr;
        KV_SVC_MSG_UTF8(trv_svc_handle, wwa_s_jct, svc_c_sev_error, QNFWA0609E, static_cast<unsigned long>(rc));
        return QNFWA0609E;
    }
    return 0;
}

void closeSlot(Slot& slot) {
    if (slot.binding != nullptr) Vyn_close(slot.binding);
    if (slot.handle != nullptr) olq_handle_release(slot.handle);
    slot = Slot{};
}

// The credential of a user for a resource straight from the vault.
unsigned long directLookup(const char* user, const char* resource, char** backendUser, char** password) {
    char* dn = nullptr;
    if (olq_get_dn_utf8(localDomain(), user, &dn) != 0 || dn == nullptr) {
        free(dn);
        return QNFWA0601E;
    }
    const std::string entry = std::string("cn=") + user + "," + dn;
    free(dn);

    Slot* slot = nullptr;
    {
        std::unique_lock lock(g_poolMutex);
        for (;;) {
            for (Slot& s : g_slots)
                if (!s.inUse) {
                    slot = &s;
                    break;
                }
            if (slot != nullptr) break;
            ++g_waiters;
            g_poolFree.wait(lock);
            --g_waiters;
        }
        slot->inUse = true;
    }
    unsigned long status = 0;
    char* u = nullptr;
    char* p = nullptr;
    int reconnects = 0;
    for (;;) {
        if (slot->binding == nullptr) {
            if (reconnects++ > kReconnects) {
                status = QNFWA0608E;
                break;
            }
            if ((status = reconnect(*slot)) != 0) break;
        }
        const int rc = Vyn_getCredential(slot->binding, entry.c_str(), resource, &u, &p);
        if (rc == VYN_S_OK) break;
        if (rc == VYN_S_NO_ENTRY) {
            status = QNFWA0602E;
            break;
        }
        if (rc == VYN_S_NO_RESOURCE) {
            status = QNFWA0603E;
            break;
        }
        if (rc == VYN_S_CONNECTION_LOST) {
            Vyn_close(slot->binding);
            slot->binding = nullptr;
            continue;
        }
        KV_SVC_MSG_UTF8(trv_svc_handle, wwa_s_jct, svc_c_sev_error, QNFWA0601E, user, static_cast<unsigned long>(rc));
        status = QNFWA0601E;
        break;
    }
    {
        std::lock_guard lock(g_poolMutex);
        slot->inUse = false;
        if (g_waiters > 0) g_poolFree.notify_all();
    }
    if (status == 0) {
        *backendUser = u != nullptr ? strdup(u) : nullptr;
        *password = p != nullptr ? strdup(p) : nullptr;
    }
    if (u != nullptr) Vyn_memfree(u);
    if (p != nullptr) {
        clearAndFree(p);
    }
    return status;
}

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
    if (KVWLDAPClient::isEnabled() && !g_directMode) {
        std::lock_guard lock(g_poolMutex);
        Slot& first = g_slots[0];
        unsigned long rc = olq_handle_get(5, &first.connection, &first.handle);
        if (rc == OLQ_S_UNAVAILABLE) {
            // No directory server answers now: slot 0 opens on first use.
            KV_SVC_MSG_UTF8(trv_svc_handle, wwa_s_jct, svc_c_sev_error, QNFWA0609E, rc);
            first = Slot{};
        } else if (rc != 0) {
            KV_SVC_MSG_UTF8(trv_svc_handle, wwa_s_jct, svc_c_sev_error, QNFWA0609E, rc);
            first = Slot{};
            return QNFWA0608E;
        } else if (int vrc = Vyn_open_sec_domain(first.connection, localDomain(), &first.binding); vrc != 0) {
            KV_SVC_MSG_UTF8(trv_svc_handle, wwa_s_jct, svc_c_sev_error, QNFWA0609E, static_cast<unsigned long>(vrc));
            first.binding = nullptr;
            if (vrc != VYN_S_CONNECTION_LOST) {
                closeSlot(first);
                return QNFWA0609E;
            }
            closeSlot(first);
        }
        g_directMode = true;
    }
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
    {
        std::lock_guard lock(g_poolMutex);
        for (Slot& slot : g_slots) closeSlot(slot);
        g_directMode = false;
    }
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

int SSOService::waiting() {
    std::lock_guard lock(g_poolMutex);
    return g_waiters;
}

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

    // Directly when the LDAP client is on, else through the registry adapter.
    unsigned long status = g_directMode ? directLookup(user, resource, backendUser, password)
                                        : registryLookup(user, resource, backendUser, password);
    if (status == 0 && g_cache != nullptr) {
        pthread_mutex_lock(vyn_cache_mutex_get(g_cache));
        vyn_cache_add(g_cache, user, resource, *backendUser, *password);
        pthread_mutex_unlock(vyn_cache_mutex_get(g_cache));
    }
    return status;
}
