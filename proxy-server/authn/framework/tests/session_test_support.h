// Shared pieces of the session-layer tests: a connector of either listener
// kind without a socket, and a fixture with a real local session cache.
#ifndef KX_AUTHN_TESTS_SESSION_TEST_SUPPORT_H
#define KX_AUTHN_TESTS_SESSION_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "authn/authn_cache.h"
#include "credscache/KXCredsCacheEntry.h"
#include "dvweb/session/KXCacheKey.h"
#include "dvweb/session/KXLocalCache.h"
#include "dvweb/session/KXLocalCacheKey.h"
#include "session_fakes.h"
#include "http/server/h_s_t.h"
#include "kvtest/msg_capture.h"
#include "server/config/kx_config.h"

namespace session_test {

// Settings at their shipped values for the session layer, a real local
// cache with the "unauth" and "auth" named caches, and a request handle.
class SessionFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        capture_ = &kvtest::MessageCapture::get();
        shipped_session_settings();
        cache_.reset(make_local_cache(3600, 600));
        ASSERT_NE(cache_, nullptr);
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
        connector_ = connector(physical, web, from);
        h_.connector = connector_.get();
    }

    // A session of that kind in the given named cache, released; its cookie.
    std::string addSession(int kind, int cacheIndex) { return add_session(cache_.get(), kind, cacheIndex); }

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
