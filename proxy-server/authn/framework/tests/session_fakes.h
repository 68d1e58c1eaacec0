// What tests and benchmarks of the session layer share: a connection of
// either listener kind without a socket, a real local session cache with
// the "unauth" and "auth" named caches, and sessions added to it.
#ifndef KX_AUTHN_TESTS_SESSION_FAKES_H
#define KX_AUTHN_TESTS_SESSION_FAKES_H

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <memory>
#include <string>

#include "credscache/KXCredsCacheEntry.h"
#include "dvweb/session/KXCacheKey.h"
#include "dvweb/session/KXLocalCache.h"
#include "http/server/KxConnector.h"
#include "server/config/kx_config.h"

namespace session_test {

// physical 1 TCP / 2 TLS, web 1 HTTP / 2 HTTPS.
class TestConnector : public KxConnector {
  public:
    TestConnector(int physical, int web, const sockaddr* peer, socklen_t length)
        : KxConnector(nullptr, -1, peer, length), physical_(physical), web_(web) {}
    int32_t setup() override { return 0; }
    unsigned long write(h_s_t*, const char*, unsigned long, unsigned long*) override { return 0; }
    unsigned long read(h_s_t*, char*, unsigned long, unsigned long*) override { return 0; }
    int getPhysicalType() const override { return physical_; }
    int getWebType() const override { return web_; }

  private:
    int physical_;
    int web_;
};

inline sockaddr_in ipv4(const char* address) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(40000);
    inet_pton(AF_INET, address, &a.sin_addr);
    return a;
}

inline std::unique_ptr<TestConnector> connector(int physical, int web, const char* from = "192.0.2.7") {
    const sockaddr_in peer = ipv4(from);
    return std::make_unique<TestConnector>(physical, web, reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
}

// The settings of the session layer at their shipped values, from a reset
// configuration.
inline void shipped_session_settings() {
    kx_config_reset();
    kxcfg.session_tcp_session_cookie_name = strdup("KV-H-session-id");
    kxcfg.session_ssl_session_cookie_name = strdup("KV-S-session-id");
    kxcfg.session_temp_session_cookie_name = strdup("KV-TEMP-session-id");
    kxcfg.session_standard_junction_replica_set = strdup("default");
    kxcfg.session_require_mpa = 1;
}

// A local cache as the proxy's set-up makes it (classes set up first);
// null when it cannot be made.
inline KXLocalCache* make_local_cache(unsigned lifetime, unsigned inactivity, unsigned flushInterval = 0,
                                      unsigned maxEntries = 0) {
    unsigned long st = 0;
    KXLocalCache::setup(&st);
    KXCacheEntry::setup(&st);
    KXCredsCacheEntry::setup(&st);
    KXLocalCacheConfig config;
    config.lifetime = lifetime;
    config.inactivityTimeout = inactivity;
    config.flushInterval = flushInterval;
    config.maxEntries = maxEntries;
    static const char* names[] = {"unauth", "auth", nullptr};
    config.cacheNames = names;
    KXLocalCache* cache = KXLocalCache::makeLocalCache(&config, &st);
    if (st != 0) {
        delete cache;
        return nullptr;
    }
    return cache;
}

// A session of that key kind in the named cache of that index, released;
// its cookie value (empty on failure).
inline std::string add_session(KXCache* cache, int kind, int cacheIndex) {
    unsigned long st = 0;
    std::unique_ptr<KXCacheKey> key(cache->getNewKey("default", &st));
    if (key == nullptr) return "";
    key->initKey(kind, nullptr, 0, &st);
    key->setCacheIndex(cacheIndex);
    if (st != 0) return "";
    auto* entry = new KXCredsCacheEntry();
    cache->addEntry(key.get(), entry, 0, &st);
    if (st != 0) return "";
    cache->unlockEntry(entry, nullptr, &st);
    ZUTF8String_7_0_0 cookie;
    key->getCookieFromKey(&cookie);
    return std::string(cookie.view());
}

}  // namespace session_test

#endif
