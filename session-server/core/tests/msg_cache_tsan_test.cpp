// The message cache: one text per identifier, also when threads miss the
// same identifier at once.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "dvs/DVSMsgCache.h"
#include "dvs/dvs_services.h"
#include "wsc_msgs.h"
#include "wsi_msgs.h"

namespace {

TEST(DVSMsgCacheLookup, SamePointerAndSortedBuckets) {
    DVSMsgCache cache;
    const char* first = cache.getMessage(wsi_name_user_name);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first, "UserName");
    EXPECT_EQ(cache.getMessage(wsi_name_user_name), first);
    // Same bucket (identifiers 97 apart), a larger one cached first.
    const unsigned small = wsi_name_version, large = wsi_name_version + 97;
    ASSERT_NE(cache.getMessage(large), nullptr);
    const char* text = cache.getMessage(small);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "Version");
    EXPECT_EQ(cache.searchHashTable(small), text);
    // An identifier without a message caches the fallback text.
    EXPECT_STREQ(cache.getMessage(0x38c52fffu), "Unknown message number 0x38c52fff");
}

TEST(DVSMsgCacheLookup, ConcurrentMissesEndWithOneText) {
    for (int round = 0; round < 20; ++round) {
        DVSMsgCache cache;
        std::vector<const char*> seen(8, nullptr);
        std::vector<std::thread> threads;
        for (size_t i = 0; i < seen.size(); ++i)
            threads.emplace_back([&, i] { seen[i] = cache.getMessage(WMPSC0151E); });
        for (std::thread& t : threads) t.join();
        for (const char* text : seen) EXPECT_EQ(text, seen[0]);
        EXPECT_EQ(cache.searchHashTable(WMPSC0151E), seen[0]);
        EXPECT_STREQ(seen[0], "WMPSC0151E   Memory could not be allocated.");
    }
}

}  // namespace
