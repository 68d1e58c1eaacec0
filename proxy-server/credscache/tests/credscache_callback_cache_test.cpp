// The certificate callback cache: a registration answers once, ends with
// its lifetime, gives way when the cache is full, and there is one cache.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "credscache/callback_cache.h"
#include "dvweb/session/ses_cache.h"
#include "kvtest/msg_capture.h"
#include "server/config/kx_config.h"
#include "wwa_msgs.h"

namespace {

std::atomic<long> fakeNow{1'700'000'000};
time_t fakeClock() {
    return static_cast<time_t>(fakeNow.load());
}

bool ask(const std::string& id) {
    return callback_cache_entry_find_and_delete(id.c_str(), static_cast<int>(id.size()));
}
unsigned long registerId(const std::string& id) {
    return callback_cache_entry_add_and_unlock(id.c_str(), static_cast<unsigned>(id.size()));
}

// One cache while its interfaces live: every case runs against the one made
// here; the last destroy removes it with its registrations.
TEST(CallbackCache, RegistrationsAnswerOnceExpireAndGiveWay) {
    kvtest::MessageCapture::get();
    const auto savedTimeout = kxcfg.certificate_cert_cache_timeout;
    const auto savedMaxEntries = kxcfg.certificate_cert_cache_max_entries;
    ses_cache_set_clock(fakeClock);
    kxcfg.certificate_cert_cache_timeout = 60;
    kxcfg.certificate_cert_cache_max_entries = 32;
    callback_cache_create();
    // A second create (another HTTPS interface) makes no second cache: a
    // registration made before it is still there.
    ASSERT_EQ(registerId("before-second-create"), 0u);
    kxcfg.certificate_cert_cache_timeout = 1;
    callback_cache_create();
    EXPECT_TRUE(ask("before-second-create"));

    // True once, then false.
    ASSERT_EQ(registerId("tls-session-1"), 0u);
    EXPECT_TRUE(ask("tls-session-1"));
    EXPECT_FALSE(ask("tls-session-1"));
    EXPECT_FALSE(ask("never-registered"));
    EXPECT_FALSE(callback_cache_entry_find_and_delete(nullptr, 5));
    EXPECT_FALSE(callback_cache_entry_find_and_delete("x", 0));
    EXPECT_EQ(callback_cache_entry_add_and_unlock(nullptr, 3), 0u);

    // Full: the least recently used registration goes first.
    for (int i = 0; i < 33; ++i) ASSERT_EQ(registerId("id-" + std::to_string(i)), 0u);
    EXPECT_FALSE(ask("id-0"));
    EXPECT_TRUE(ask("id-1"));
    EXPECT_TRUE(ask("id-32"));

    // False once "cert-cache-timeout" has passed (the cache judges time in
    // steps of its time-out period, so well past it).
    ASSERT_EQ(registerId("tls-session-2"), 0u);
    fakeNow += 600;
    EXPECT_FALSE(ask("tls-session-2"));

    // The cache lasts while one of its two interfaces does; with the last
    // one its registrations go, and the next start's cache knows nothing of
    // this one.
    ASSERT_EQ(registerId("before-the-end"), 0u);
    callback_cache_destroy();
    EXPECT_EQ(registerId("one-interface-left"), 0u);
    callback_cache_destroy();
    EXPECT_FALSE(ask("before-the-end"));
    EXPECT_EQ(registerId("no-cache"), QNFWA0150E);
    callback_cache_create();
    EXPECT_FALSE(ask("before-the-end"));
    EXPECT_FALSE(ask("one-interface-left"));
    callback_cache_destroy();
    ses_cache_set_clock(nullptr);
    kxcfg.certificate_cert_cache_timeout = savedTimeout;
    kxcfg.certificate_cert_cache_max_entries = savedMaxEntries;
}

}  // namespace
