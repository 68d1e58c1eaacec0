// Domain and global-catalog connection pools. Every field of a pool and its
// slots is guarded by the pool's mutex; a borrowed connection is used by its
// borrower alone outside it.
#include "adldap/ad_ldap_pool.h"

#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <random>

#include "adldap/ad_ldap_api.h"
#include "adldap/ad_ldap_helpers.h"
#include "adldap/ad_ldap_ops.h"
#include "kv/kv_base.h"
#include "kv/kv_trace.h"

namespace adldap {
namespace {

constexpr unsigned long kStatusNoPoolForDomain = 19;
constexpr unsigned long kStatusBadPassword = 22;
constexpr unsigned long kStatusServerDown = 50;
constexpr unsigned long kStatusCorrupt = 61;

void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void trace(const char* format, ...) {
    char line[2400];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    kv_trace_component_public* c = nullptr;
    if (kv_trace_get_handle("kv.cas.certmap", &c) == 0 && c != nullptr) kv_trace(c, __FILE__, __LINE__, 6, "%s", line);
}

bool same(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

int slotCount(const RegistryHandle& h) {
    return h.maxConnections < 2 ? 2 : h.maxConnections > kMaxSlots ? kMaxSlots : h.maxConnections;
}

const unsigned char* secretKey() {
    static unsigned char key[32];
    static std::once_flag once;
    std::call_once(once, [] {
        std::random_device rd;
        for (unsigned char& k : key) k = static_cast<unsigned char>(rd());
    });
    return key;
}

void unbind(PoolSlot& s) {
    if (s.ld != nullptr && ldapApi().unbind != nullptr) ldapApi().unbind(s.ld);
    s.ld = nullptr;
}

std::vector<std::string> splitHosts(const std::string& list) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= list.size()) {
        const size_t bar = list.find('|', start);
        const std::string host = list.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        if (!host.empty()) out.push_back(host);
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    return out;
}

// The TLS protocol floor of the handle's list on a new connection (the
// lowest protocol named); cipher lists stay the TLS library's.
unsigned long setProtocols(LDAP* ld, const RegistryHandle& h) {
    if (!h.hasProtocols || h.protocols.empty()) return kAdOk;
    int floor = 0;
    const struct {
        const char* name;
        int version;
    } versions[] = {{"TLS10", LDAP_OPT_X_TLS_PROTOCOL_TLS1_0},
                    {"TLS11", LDAP_OPT_X_TLS_PROTOCOL_TLS1_1},
                    {"TLS12", LDAP_OPT_X_TLS_PROTOCOL_TLS1_2},
                    {"TLS13", LDAP_OPT_X_TLS_PROTOCOL_TLS1_3}};
    for (const auto& v : versions)
        if (strcasestr(h.protocols.c_str(), v.name) != nullptr && (floor == 0 || v.version < floor)) floor = v.version;
    if (floor == 0) floor = LDAP_OPT_X_TLS_PROTOCOL_TLS1_2;
    int rc = ldapApi().set_option(ld, LDAP_OPT_X_TLS_PROTOCOL_MIN, &floor);
    trace("\np_ldap_set_option(LDAP_OPT_SSL_SECURITY_PROTOCOL, '%s')=%d\n", h.protocols.c_str(), rc);
    if (rc == 0) {
        const int client = 0;
        rc = ldapApi().set_option(ld, LDAP_OPT_X_TLS_NEWCTX, &client);
    }
    return rc == 0 ? kAdOk : ui_convert_ldap_error(rc, kConnection);
}

// The process-wide TLS settings of the client library for the compliance
// mode, and its trust store.
unsigned long tlsClientSetup(const RegistryHandle& h, const std::string& what) {
    const LdapApi& api = ldapApi();
    if (h.sslKeyFile.empty() || h.sslKeyFilePwd.empty()) {
        trace("SSL key file and pwd are NULL . When use SSL in AD_ldap these value can not be NULL");
        return kAdInvalidConfig;
    }
    const std::string mode = getCompliance() != nullptr ? getCompliance() : "none";
    int rc = 0;
    if (mode == "suite-b-128" || mode == "suite-b-192") {
        if (api.ssl_set_suiteb_mode == nullptr) return ui_convert_ldap_error(92, kConnection);
        rc = api.ssl_set_suiteb_mode(mode == "suite-b-128" ? 128 : 192);
        if (rc != 0) trace("p_ldap_ssl_set_suiteb_mode for %s failed with 0x%X -->%s", what.c_str(), rc, mode.c_str());
    } else {
        if (api.ssl_set_fips_mode_np != nullptr) {
            rc = api.ssl_set_fips_mode_np(mode == "none" ? 0 : 1);
            if (rc != 0)
                trace("p_ldap_ssl_set_fips_mode_np for %s failed with 0x%X -->%s", what.c_str(), rc, mode.c_str());
        }
        if (rc == 0 && mode == "sp800-131-strict") {
            if (api.ssl_set_extn_sigalg == nullptr) return ui_convert_ldap_error(92, kConnection);
            rc = api.ssl_set_extn_sigalg(nullptr,
                                         "TLK_TLS_SIGALG_RSA_WITH_SHA224,TLK_TLS_SIGALG_RSA_WITH_SHA256,"
                                         "TLK_TLS_SIGALG_RSA_WITH_SHA384,TLK_TLS_SIGALG_RSA_WITH_SHA512,"
                                         "TLK_TLS_SIGALG_ECDSA_WITH_SHA224,TLK_TLS_SIGALG_ECDSA_WITH_SHA256,"
                                         "TLK_TLS_SIGALG_ECDSA_WITH_SHA384,TLK_TLS_SIGALG_ECDSA_WITH_SHA512");
            if (rc != 0) trace("p_ldap_ssl_set_extn_sigalg for %s failed with 0x%X -->%s", what.c_str(), rc, mode.c_str());
        }
    }
    if (rc != 0) return ui_convert_ldap_error(rc, kConnection);
    int reason = 0;
    rc = api.ssl_client_init(h.sslKeyFile.c_str(), h.sslKeyFilePwd.c_str(), 0, &reason);
    if (rc != 0 && rc != 112) {
        trace("p_ldap_ssl_client_init for %s failed with 0x%X", what.c_str(), rc);
        trace("p_ldap_ssl_client_init reason code=%d\n", reason);
        return ui_convert_ldap_error(rc, kConnection);
    }
    return kAdOk;
}

// One connection to server, bound as the pool's identity: 0, 50 when it
// cannot be opened, or the bind's status. ld receives the connection.
unsigned long connectOne(const RegistryHandle& h, const Pool& pool, const std::string& server, int port, bool gc,
                         LDAP*& ld) {
    const LdapApi& api = ldapApi();
    if (h.useSSL != 0) {
        ld = api.ssl_init(const_cast<char*>(server.c_str()), port, nullptr);
        if (ld == nullptr) {
            trace("(Assuming Server Down) NULL LDAP Handle: %s (ldap_ssl_init)", server.c_str());
            return kStatusServerDown;
        }
        const unsigned long st = setProtocols(ld, h);
        if (st != 0) return st;
    } else {
        ld = api.init(server.c_str(), port);
        if (ld == nullptr) {
            trace("(Assuming Server Down) NULL LDAP Handle: %s (ldap_init)", server.c_str());
            return kStatusServerDown;
        }
    }
    const int version = 3;
    int rc = api.set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
    if (rc != 0) {
        trace("LDAP_OPT_PROTOCOL_VERSION: p_ldap_set_option failed with 0x%X", rc);
        trace("LDAP_OPT_PROTOCOL_VERSION: using LDAP default...");
    }
    if (h.ldapClientTimeout > 0) {
        // A dead server costs at most the time limit per attempt, from the
        // connect on.
        struct timeval tv = {h.ldapClientTimeout, 0};
        rc = api.set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &tv);
        if (rc == 0) rc = api.set_option(ld, LDAP_OPT_TIMEOUT, &tv);
        if (rc != 0) {
            trace("LDAP_OPT_TIMEOUT: p_ldap_set_option failed with 0x%X", rc);
            trace("LDAP_OPT_TIMEOUT: using LDAP default...");
        }
    }
    if (!gc) {
        rc = api.set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
        if (rc != 0) trace("LDAP_OPT_REFERRALS: p_ldap_set_option failed with 0x%X", rc);
    }
    const std::string clear = decodeSecret(pool.bindPwd);
    int result = 0;
    return ui_ldap_simple_bind(h, ld, pool.bindDN.c_str(), clear.c_str(), server.c_str(), &result);
}

unsigned long resetPool(RegistryHandle& h, Pool& pool, const std::string& hosts);

bool needsConnect(const Pool& p, int i) { return p.slots[i].needsConnect && p.slots[i].generation != p.generation; }

// Connection pass of a domain pool (mutex held): every slot that needs it
// is connected to the recorded server, or to the first host of the list
// that answers.
unsigned long connectPass(RegistryHandle& h, Pool& pool, const std::string& hosts) {
    const int n = slotCount(h);
    for (int i = 0; i < n; ++i)
        if (needsConnect(pool, i)) {
            unbind(pool.slots[i]);
            pool.slots[i].inUse = false;
        }
    if (h.useSSL != 0) {
        const unsigned long st = tlsClientSetup(h, pool.domain);
        if (st != 0) return st;
    }
    const bool recorded = !pool.currentServer.empty();
    const std::vector<std::string> servers = recorded ? std::vector<std::string>{pool.currentServer} : splitHosts(hosts);
    if (servers.empty()) {
        trace("The domain %s has no server host", pool.domain.c_str());
        pool.down = true;
        return kStatusServerDown;
    }
    unsigned long last = kStatusServerDown;
    const int port = h.useSSL != 0 ? 636 : 389;
    for (const std::string& server : servers) {
        bool failed = false;
        for (int i = 0; i < n && !failed; ++i) {
            if (!needsConnect(pool, i)) continue;
            unsigned long st = kStatusServerDown;
            for (int attempt = 0; attempt < 2; ++attempt) {
                unbind(pool.slots[i]);
                pool.slots[i].inUse = false;
                LDAP* ld = nullptr;
                st = connectOne(h, pool, server, port, false, ld);
                pool.slots[i].ld = ld;
                if (st == 0 || ld == nullptr) break;
            }
            if (st != 0) {
                last = st;
                trace("NO LDAP HANDLES for %s!", server.c_str());
                unbind(pool.slots[i]);
                failed = true;
            }
        }
        if (failed) {
            if (recorded) {
                // The recorded server stopped answering: forget it, and a
                // new generation walks the whole list (connections lent
                // now are made again when they come back).
                pool.currentServer.clear();
                for (int i = 0; i < n; ++i)
                    if (needsConnect(pool, i)) unbind(pool.slots[i]);
                return resetPool(h, pool, hosts);
            }
            continue;
        }
        if (pool.currentServer.empty()) pool.currentServer = server;
        for (int i = 0; i < n; ++i)
            if (needsConnect(pool, i)) {
                pool.slots[i].needsConnect = false;
                pool.slots[i].generation = pool.generation;
            }
        pool.down = false;
        return kAdOk;
    }
    for (int i = 0; i < n; ++i)
        if (needsConnect(pool, i)) unbind(pool.slots[i]);
    pool.currentServer.clear();
    if (last == kStatusServerDown) {
        trace("Server Down: Setting pool->down!");
        pool.down = true;
    }
    return last;
}

// A new pool generation (mutex held): idle connections are dropped and
// made again, lent ones when they come back.
unsigned long resetPool(RegistryHandle& h, Pool& pool, const std::string& hosts) {
    pool.generation += 1;
    for (int i = 0; i < slotCount(h); ++i) {
        PoolSlot& s = pool.slots[i];
        if (s.inUse) continue;  // made again when given back
        unbind(s);
        s.needsConnect = true;
    }
    pool.currentServer.clear();
    return connectPass(h, pool, hosts);
}

DomainEntry* entryByDotted(RegistryHandle& h, const std::string& dotted) {
    for (DomainEntry& e : h.dcList)
        if (same(e.dotted, dotted)) return &e;
    return nullptr;
}

}  // namespace

std::string encodeSecret(const std::string& clear) {
    const unsigned char* key = secretKey();
    std::string out(clear);
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(out[i] ^ key[i % 32]);
    return out;
}
std::string decodeSecret(const std::string& encoded) { return encodeSecret(encoded); }

unsigned long ad_ldap_handle_set_pool(RegistryHandle& h, const std::string& bindDN, const std::string& bindPwd) {
    if (bindPwd.empty()) {
        trace("Invalid password");
        return kStatusBadPassword;
    }
    if (!ldapApi().loaded) return kAdLibraryUnusable;
    DomainEntry* entry = nullptr;
    for (DomainEntry& e : h.dcList)
        if (same(e.dn, h.currentDomain)) entry = &e;
    if (entry == nullptr) {
        trace("Pool pointer not in DCList!");
        return kStatusNoPoolForDomain;
    }
    auto pool = std::make_shared<Pool>();
    pool->domain = h.currentDomain;
    pool->bindDN = bindDN;
    pool->bindPwd = encodeSecret(bindPwd);
    unsigned long st = 0;
    {
        std::lock_guard lock(pool->mutex);
        h.currentHosts = entry->hosts;
        for (PoolSlot& s : pool->slots) {
            s.generation = 0;
            s.needsConnect = true;
        }
        pool->generation = 1;
        st = connectPass(h, *pool, entry->hosts);
        for (PoolSlot& s : pool->slots) s.generation = 1;
        h.currentServer = pool->currentServer;
    }
    if (st != 0) {
        for (PoolSlot& s : pool->slots) unbind(s);
        return st;
    }
    entry->pool = pool;
    return kAdOk;
}

unsigned long ad_ldap_handle_get(const char* userId, RegistryHandle& h, std::unique_ptr<Lent>& out) {
    out.reset();
    if (h.currentDomain.empty() && h.primary >= 0) h.currentDomain = h.dcList[static_cast<size_t>(h.primary)].dn;
    std::string dotted;
    if (userId != nullptr) {
        const char* at = std::strchr(userId, '@');
        if (at != nullptr) {
            dotted = at + 1;
            if (dotted.size() >= 2048) {
                trace("The domain of the user ID is too long");
                return kStatusNoPoolForDomain;
            }
            if (dotted.find('=') != std::string::npos) dotted = ui_dc_to_dot(dotted);
        }
    }
    if (dotted.empty()) {
        if (h.primaryDC.empty()) {
            trace("The primaryDC of the rspi_handle is NULL.  Handle could be corrupted");
            return kStatusCorrupt;
        }
        dotted = ui_dc_to_dot(h.primaryDC);
    }
    DomainEntry* entry = entryByDotted(h, dotted);
    if (entry == nullptr || !entry->pool) {
        trace("Pool pointer not in DCList!");
        return kStatusNoPoolForDomain;
    }
    Pool& pool = *entry->pool;
    const int n = slotCount(h);
    std::unique_lock lock(pool.mutex);
    unsigned long status = 0;
    for (;;) {
        while (pool.inUse >= n && !pool.down) {
            pool.waiters += 1;
            pool.cond.wait(lock);
            pool.waiters -= 1;
        }
        if (status != 0) break;
        int taken = -1;
        if (pool.inUse < n && !pool.down)
            for (int i = 0; i < n; ++i)
                if (!pool.slots[i].inUse && pool.slots[i].ld != nullptr) {
                    taken = i;
                    pool.slots[i].inUse = true;
                    pool.inUse += 1;
                    break;
                }
        if (!pool.down && taken >= 0) {
            auto copy = std::make_unique<Lent>();
            copy->handle = &h;
            copy->pool = &pool;
            copy->currentServer = pool.currentServer;
            copy->currentDomain = entry->dn;
            copy->currentHosts = entry->hosts;
            copy->ldapHandle = pool.slots[taken].ld;
            copy->poolIndex = taken;
            out = std::move(copy);
            return kAdOk;
        }
        if (pool.down)
            trace("Server is DOWN??? and Handle is %s", taken >= 0 ? "NOT NULL" : "NULL");
        else
            trace("LDAP Handle not found in pool.  Need reset!");
        status = resetPool(h, pool, entry->hosts);
        if (status != 0) {
            trace("Reset pool failed with error 0x%lX!", status);
            if (pool.waiters > 0 && pool.inUse < n) pool.cond.notify_one();
            break;
        }
    }
    return status;
}

unsigned long ad_ldap_handle_release(std::unique_ptr<Lent>& copy, int reset) {
    if (!copy) return kAdOk;
    Pool* pool = copy->pool;
    RegistryHandle& h = *copy->handle;
    unsigned long status = 0;
    if (pool != nullptr) {
        std::lock_guard lock(pool->mutex);
        bool passRan = false;
        const int i = copy->poolIndex;
        if (i >= 0 && i < kMaxSlots && pool->slots[i].inUse) {
            pool->slots[i].inUse = false;
            pool->inUse -= 1;
            if (pool->slots[i].generation != pool->generation) {
                // Lent while the pool was reset: made again now.
                pool->slots[i].needsConnect = true;
                status = connectPass(h, *pool, copy->currentHosts);
                passRan = true;
            }
        }
        if (pool->waiters > 0) pool->cond.notify_one();
        if (reset == 1 && !passRan) status = resetPool(h, *pool, copy->currentHosts);
    }
    copy.reset();
    return status;
}

void ad_ldap_handle_free_pools(RegistryHandle& h) {
    for (DomainEntry& e : h.dcList) {
        if (!e.pool) continue;
        {
            std::lock_guard lock(e.pool->mutex);
            for (PoolSlot& s : e.pool->slots) unbind(s);
        }
        e.pool.reset();
    }
    if (h.gcInfo.pool) {
        {
            std::lock_guard lock(h.gcInfo.pool->mutex);
            for (PoolSlot& s : h.gcInfo.pool->slots) unbind(s);
        }
        h.gcInfo.pool.reset();
    }
    h.currentServer.clear();
}

// Global catalog.

unsigned long ad_ldap_gc_handle_set_pool(RegistryHandle& h, const std::string& bindDN, const std::string& bindPwd) {
    if (bindDN.empty() || bindPwd.empty()) {
        trace("Invalid DN or password");
        return kStatusBadPassword;
    }
    auto pool = std::make_shared<Pool>();
    pool->bindDN = bindDN;
    pool->bindPwd = encodeSecret(bindPwd);
    pool->generation = 1;
    h.gcInfo.pool = pool;
    return kAdOk;
}

namespace {

// One global-catalog slot connected (mutex held): the recorded server
// first, then the list without the server that just failed.
unsigned long connectGc(RegistryHandle& h, Pool& pool, PoolSlot& slot, std::string& server) {
    if (h.useSSL != 0) {
        const unsigned long st = tlsClientSetup(h, "global catalog");
        if (st != 0) return st;
    }
    if (h.gcInfo.servers.empty()) {
        trace("gc server host (s) is NULL.");
        return kStatusCorrupt;
    }
    unsigned long last = kStatusServerDown;
    std::string failed;
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<std::string> list;
        if (pass == 0) {
            if (pool.currentServer.empty()) continue;
            list.push_back(pool.currentServer);
        } else {
            for (const std::string& s : splitHosts(h.gcInfo.servers))
                if (!same(s, failed)) list.push_back(s);
        }
        for (const std::string& candidate : list) {
            unsigned long st = kStatusServerDown;
            for (int attempt = 0; attempt < 2; ++attempt) {
                unbind(slot);
                LDAP* ld = nullptr;
                st = connectOne(h, pool, candidate, h.gcInfo.port, true, ld);
                slot.ld = ld;
                if (st == 0 || ld == nullptr) break;
            }
            if (st == 0) {
                if (pool.currentServer.empty()) pool.currentServer = candidate;
                server = candidate;
                slot.needsConnect = false;
                pool.down = false;
                return kAdOk;
            }
            last = st;
            trace("Fail to bind to %s!", candidate.c_str());
            if (pass == 0) {
                failed = pool.currentServer;
                pool.currentServer.clear();
            }
        }
    }
    pool.currentServer.clear();
    unbind(slot);
    slot.inUse = false;
    if (last == kStatusServerDown) {
        trace("Server Down: Setting pool->down!");
        pool.down = true;
    }
    return last;
}

unsigned long resetGc(RegistryHandle& h, Pool& pool) {
    for (int i = 0; i < slotCount(h); ++i) {
        PoolSlot& s = pool.slots[i];
        if (s.inUse) {
            s.needsConnect = true;
        } else {
            unbind(s);
            s.needsConnect = false;
        }
    }
    pool.currentServer.clear();
    return kAdOk;
}

}  // namespace

unsigned long ad_ldap_gc_handle_get(RegistryHandle& h, std::unique_ptr<Lent>& out) {
    out.reset();
    if (!h.gcInfo.pool) {
        trace("LDAP Handle pool is NULL.");
        return kStatusCorrupt;
    }
    Pool& pool = *h.gcInfo.pool;
    const int n = slotCount(h);
    std::unique_lock lock(pool.mutex);
    while (pool.inUse >= n && !pool.down) {
        pool.waiters += 1;
        pool.cond.wait(lock);
        pool.waiters -= 1;
    }
    if (pool.down) resetGc(h, pool);
    int taken = -1;
    for (int i = 0; i < n; ++i)
        if (!pool.slots[i].inUse) {
            taken = i;
            break;
        }
    if (taken < 0) {
        trace(pool.down ? "GC Server is down" : "Unable to obtain a ldap handle for use.");
        return pool.down ? kStatusServerDown : kAdIoError;
    }
    PoolSlot& slot = pool.slots[taken];
    slot.inUse = true;
    pool.inUse += 1;
    std::string server = pool.currentServer;
    if (slot.ld == nullptr) {
        const unsigned long st = connectGc(h, pool, slot, server);
        if (st != 0) {
            trace("_ui_connect_to_gc_server() return error 0x%lX", st);
            slot.inUse = false;
            pool.inUse -= 1;
            if (pool.down) {
                trace("GC Server is down");
                return kStatusServerDown;
            }
            return st;
        }
    }
    auto copy = std::make_unique<Lent>();
    copy->handle = &h;
    copy->gcPool = &pool;
    copy->gcHandle = slot.ld;
    copy->gcPoolIndex = taken;
    copy->gcCurrentServer = server;
    out = std::move(copy);
    return kAdOk;
}

unsigned long ad_ldap_gc_handle_release(std::unique_ptr<Lent>& copy, int reset) {
    if (!copy) return kAdOk;
    Pool* pool = copy->gcPool;
    if (pool != nullptr) {
        std::lock_guard lock(pool->mutex);
        bool dropped = false;
        const int i = copy->gcPoolIndex;
        if (i >= 0 && i < kMaxSlots && pool->slots[i].inUse) {
            pool->slots[i].inUse = false;
            pool->inUse -= 1;
            if (pool->slots[i].needsConnect && !pool->down) {
                unbind(pool->slots[i]);
                pool->slots[i].needsConnect = false;
                dropped = true;
            }
        }
        if (pool->waiters > 0) pool->cond.notify_one();
        if (reset == 1 && !dropped) resetGc(*copy->handle, *pool);
    }
    copy.reset();
    return kAdOk;
}

PoolState ad_ldap_pool_state(Pool* pool) {
    PoolState s;
    if (pool == nullptr) return s;
    std::lock_guard lock(pool->mutex);
    s.inUse = pool->inUse;
    s.waiters = pool->waiters;
    s.generation = pool->generation;
    s.down = pool->down;
    s.currentServer = pool->currentServer;
    for (const PoolSlot& slot : pool->slots)
        if (slot.ld != nullptr) s.connected += 1;
    return s;
}

unsigned long ad_ldap_with_connection(RegistryHandle& h, const std::string& routing,
                                      const std::function<unsigned long(const Lent&)>& op) {
    constexpr unsigned long kServerDown = 50;
    unsigned long st = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::unique_ptr<Lent> copy;
        st = ad_ldap_handle_get(routing.c_str(), h, copy);
        if (st != 0) return st;
        st = op(*copy);
        if (st != kServerDown) {
            ad_ldap_handle_release(copy, 0);
            return st;
        }
        const unsigned long released = ad_ldap_handle_release(copy, 1);
        if (released != 0 && released != kServerDown) return released;
    }
    return st;
}

}  // namespace adldap
