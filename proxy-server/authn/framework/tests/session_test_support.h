// Shared pieces of the session-layer tests: a connector of either listener
// kind without a socket, and a fixture with a real local session cache.
#ifndef KX_AUTHN_TESTS_SESSION_TEST_SUPPORT_H
#define KX_AUTHN_TESTS_SESSION_TEST_SUPPORT_H

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>
#include <memory>
#include <string>

#include "authn/authn_cache.h"
#include "credscache/KXCredsCacheEntry.h"
#include "dvweb/session/KXCacheKey.h"
#include "dvweb/session/KXLocalCache.h"
#include "dvweb/session/KXLocalCacheKey.h"
#include "http/server/KxConnector.h"
#include "http/server/h_s_t.h"
#include "kvtest/msg_capture.h"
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

// Settings at their shipped values for the session layer, a real local
// cache with the "unauth" and "auth" named caches, and a request handle.
class SessionFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        capture_ = &kvtest::MessageCapture::get();
        kx_config_reset();
        kxcfg.session_tcp_session_cookie_name = strdup("KV-H-session-id");
        kxcfg.session_ssl_session_cookie_name = strdup("KV-S-session-id");
        kxcfg.session_temp_session_cookie_name = strdup("KV-TEMP-session-id");
        kxcfg.session_standard_junction_replica_set = strdup("default");
        kxcfg.session_require_mpa = 1;
        unsigned long st = 0;
        KXLocalCache::setup(&st);
        KXCacheEntry::setup(&st);
        KXCredsCacheEntry::setup(&st);
        KXLocalCacheConfig config;
        config.lifetime = 3600;
        config.inactivityTimeout = 600;
        static const char* names[] = {"unauth", "auth", nullptr};
        config.cacheNames = names;
        cache_.reset(KXLocalCache::makeLocalCache(&config, &st));
        ASSERT_EQ(st, 0u);
        authn_cache_use(cache_.get(), false);
        KXLocalCacheKey::instanceKey_ = "";
        use(1, 1);
    }
    void TearDown() override {
        authn_cache_use(nullptr, false);
        cache_.reset();
        hfreeall(&h_);
        KXLocalCacheKey::instanceKey_ = "";
        // Stanzas a test pointed at its own entries are not the loader's to free.
        kxcfg.session_cookie_domains_stanza = {};
        kxcfg.session_http_headers_stanza = {};
        kxcfg.enable_redirects_stanza = {};
        kxcfg.authentication_levels_stanza = {};
        kx_config_reset();
    }

    // The request arrives on a listener of these kinds, from this address.
    void use(int physical, int web, const char* from = "192.0.2.7") {
        h_.connector = nullptr;
        const sockaddr_in peer = ipv4(from);
        connector_ = std::make_unique<TestConnector>(physical, web, reinterpret_cast<const sockaddr*>(&peer),
                                                     sizeof peer);
        h_.connector = connector_.get();
    }

    // A session of that kind in the given named cache, released; its cookie.
    std::string addSession(int kind, int cacheIndex) {
        unsigned long st = 0;
        std::unique_ptr<KXCacheKey> key(cache_->getNewKey("default", &st));
        key->initKey(kind, nullptr, 0, &st);
        key->setCacheIndex(cacheIndex);
        EXPECT_EQ(st, 0u);
        auto* entry = new KXCredsCacheEntry();
        cache_->addEntry(key.get(), entry, 0, &st);
        EXPECT_EQ(st, 0u);
        cache_->unlockEntry(entry, nullptr, &st);
        ZUTF8String_7_0_0 cookie;
        key->getCookieFromKey(&cookie);
        return std::string(cookie.view());
    }

    bool logged(unsigned long code) {
        for (unsigned long c : capture_->codes()) {
            if (c == code) return true;
        }
        return false;
    }
    std::string allLogged() {
        std::string all;
        for (const kvtest::Captured& c : capture_->records()) all += c.text + "\n";
        return all;
    }

    kvtest::MessageCapture* capture_ = nullptr;
    std::unique_ptr<KXLocalCache> cache_;
    std::unique_ptr<TestConnector> connector_;
    h_s_t h_;
};

}  // namespace session_test

#endif
