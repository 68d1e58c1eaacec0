// The temporary session cache: values under fresh random keys, expiry,
// read-once values and the clean-up thread.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "dvweb/session/KXTempSessionCache.h"
#include "session_test_support.h"
#include "wns_msgs.h"
#include "wwa_msgs.h"

namespace {

using namespace std::chrono_literals;

class SesTempCache : public ::testing::Test {
  protected:
    void SetUp() override { sestest::setUpSessions(); }
};

TEST_F(SesTempCache, BeforeInitializeNothingIsStored) {
    auto& capture = kvtest::MessageCapture::get();
    capture.route({"NOTICE"});
    KXTempSessionCache cache;
    ZUTF8String_7_0_0 key("unchanged");
    EXPECT_EQ(QNFWA0909I, cache.setCacheEntry("value", &key));
    ZUTF8String_7_0_0 value;
    EXPECT_EQ(QNFWA0909I, cache.getCacheEntry("any", &value));
    EXPECT_EQ(QNFNS1052W, cache.checkCookie("any"));
    EXPECT_EQ((std::vector<unsigned long>{QNFWA0909I, QNFWA0909I}), capture.codes());
    EXPECT_EQ(0, cache.size());
    // After a shutdown the same again.
    ASSERT_EQ(0, cache.initialize(60, false));
    cache.shutdown();
    EXPECT_EQ(QNFWA0909I, cache.setCacheEntry("value", &key));
}

TEST_F(SesTempCache, StoreCheckAndGetUntilExpiry) {
    sestest::FakeClock clock;
    KXTempSessionCache cache;
    ASSERT_EQ(0, cache.initialize(600, false));
    ZUTF8String_7_0_0 key;
    std::set<std::string> keys;
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(0u, cache.setCacheEntry(("value" + std::to_string(i)).c_str(), &key));
        ASSERT_EQ(48u, key.length());
        keys.insert(std::string(key.view()));
    }
    EXPECT_EQ(20u, keys.size());
    const std::string last(key.view());
    ZUTF8String_7_0_0 value;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(0u, cache.checkCookie(last.c_str()));
        EXPECT_EQ(0u, cache.getCacheEntry(last.c_str(), &value));
        EXPECT_EQ("value19", value);
    }
    EXPECT_EQ(QNFNS1052W, cache.checkCookie("no-such-key"));

    // Expired before the clean-up thread ran: refused, still in the table.
    auto& capture = kvtest::MessageCapture::get();
    clock.advance(600);
    EXPECT_EQ(QNFNS1052W, cache.checkCookie(last.c_str()));
    EXPECT_TRUE(capture.codes().empty());  // check logs nothing
    EXPECT_EQ(QNFNS1052W, cache.getCacheEntry(last.c_str(), &value));
    EXPECT_EQ(std::vector<unsigned long>{QNFNS1052W}, capture.codes());
    EXPECT_EQ(20, cache.size());
}

TEST_F(SesTempCache, RemoveOnReadGivesAValueOnce) {
    KXTempSessionCache cache;
    ASSERT_EQ(0, cache.initialize(600, true));
    ZUTF8String_7_0_0 key;
    ASSERT_EQ(0u, cache.setCacheEntry("once", &key));
    EXPECT_EQ(0u, cache.checkCookie(key.getChars()));
    EXPECT_EQ(0u, cache.checkCookie(key.getChars()));  // checking takes nothing
    ZUTF8String_7_0_0 value;
    EXPECT_EQ(0u, cache.getCacheEntry(key.getChars(), &value));
    EXPECT_EQ("once", value);
    EXPECT_EQ(QNFNS1052W, cache.getCacheEntry(key.getChars(), &value));
    EXPECT_EQ(QNFNS1052W, cache.checkCookie(key.getChars()));
    EXPECT_EQ(0, cache.size());
}

TEST_F(SesTempCache, CleanupThreadRemovesExpiredValues) {
    // The real clock and a one-second lifetime: a walk every second.
    KXTempSessionCache cache;
    ASSERT_EQ(0, cache.initialize(1, false));
    ZUTF8String_7_0_0 key;
    for (int i = 0; i < 5; ++i) ASSERT_EQ(0u, cache.setCacheEntry("short", &key));
    EXPECT_EQ(5, cache.size());
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (cache.size() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(0, cache.size());
}

}  // namespace
