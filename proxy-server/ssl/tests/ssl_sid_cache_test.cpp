// The TLS session-id cache: buckets, limits and eviction, users that keep
// entries alive, and concurrent use.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ssl/sid_cache.h"
#include "tlk/tlk.h"

namespace {

// An environment only to register the cache on.
class SidCacheTest : public ::testing::Test {
protected:
    void make(unsigned maxEntries) {
        ASSERT_EQ(tlk_environment_open(&env_), 0);
        ASSERT_EQ(sid_cache_create(env_, maxEntries), 0);
    }
    void TearDown() override {
        if (env_ != nullptr) {
            sid_cache_destroy();
            tlk_environment_close(&env_);
        }
    }
    static tlk_sid_data* add(const std::string& id, const std::string& data) {
        tlk_sid_data d{static_cast<unsigned>(data.size()),
                       reinterpret_cast<unsigned char*>(const_cast<char*>(data.data()))};
        return sid_cache_add(&d, id.data(), static_cast<int>(id.size()));
    }
    static std::string text(const tlk_sid_data* d) {
        return d == nullptr ? "(null)" : std::string(reinterpret_cast<const char*>(d->data), d->length);
    }
    static tlk_sid_data* get(const std::string& id) { return sid_cache_get(id.data(), static_cast<int>(id.size())); }
    static void remove(const std::string& id) { sid_cache_remove(id.data(), static_cast<int>(id.size())); }

    tlk_env_handle env_ = nullptr;
};

// Ids of 8 bytes whose bucket byte (byte 4) is `bucket`.
std::string idIn(unsigned char bucket, char tag) { return std::string{'a', 'b', 'c', tag, static_cast<char>(bucket), 'x', 'y', 'z'}; }

TEST_F(SidCacheTest, PerBucketLimitFromMaxEntries) {
    const struct {
        unsigned maxEntries;
        unsigned limit;
    } cases[] = {{0, 0}, {1, 1}, {200, 1}, {255, 1}, {256, 1}, {1024, 4}, {1100, 4}};
    for (const auto& c : cases) {
        make(c.maxEntries);
        EXPECT_EQ(sid_cache_bucket_limit(), c.limit) << c.maxEntries;
        sid_cache_destroy();
        tlk_environment_close(&env_);
    }
}

TEST_F(SidCacheTest, BucketIsTheFirstByteOfTheLastWholeGroupOfFour) {
    const struct {
        std::string id;
        int bucket;
    } cases[] = {
        {std::string("\x07\x01\x02\x03", 4), 7},
        {std::string("\x01\x02\x03\x04\x09\x0a\x0b\x0c\x0d\x0e", 10), 9},  // 10 bytes: group at 4
        {std::string(32, '\0').replace(28, 1, "\xfe"), 0xfe},
        {std::string("abc"), -1},
        {std::string(), -1},
    };
    for (const auto& c : cases) EXPECT_EQ(sid_cache_bucket_of(c.id.data(), static_cast<int>(c.id.size())), c.bucket);
    // Two 32-byte ids differing in byte 28 never share a bucket; ids that
    // differ only before their last whole group do.
    std::string a(32, 'q'), b(32, 'q');
    b[28] = 'r';
    EXPECT_NE(sid_cache_bucket_of(a.data(), 32), sid_cache_bucket_of(b.data(), 32));
    b = a;
    b[3] = 'r';
    EXPECT_EQ(sid_cache_bucket_of(a.data(), 32), sid_cache_bucket_of(b.data(), 32));
}

TEST_F(SidCacheTest, AddGetRemoveAndGiveBack) {
    make(0);
    const std::string id = idIn(1, 'a');
    ASSERT_NE(add(id, "first"), nullptr);
    // Added twice while nobody holds it: one entry, the new data.
    ASSERT_NE(add(id, "second"), nullptr);
    EXPECT_EQ(sid_cache_bucket_count(id.data(), 8), 1);
    tlk_sid_data* held = get(id);
    EXPECT_EQ(text(held), "second");
    // Data in use is never replaced.
    EXPECT_EQ(add(id, "third"), nullptr);
    // Removed while in use: marked, no longer found, freed at the give-back.
    remove(id);
    EXPECT_EQ(get(id), nullptr);
    EXPECT_EQ(sid_cache_bucket_count(id.data(), 8), 1);
    EXPECT_EQ(text(held), "second");
    sid_data_free(held);
    EXPECT_EQ(sid_cache_bucket_count(id.data(), 8), 0);
    // Removing an id that is not there does nothing.
    remove(id);
    EXPECT_EQ(sid_cache_bucket_count(id.data(), 8), 0);
}

TEST_F(SidCacheTest, IdsShorterThanFourBytesAreRefused) {
    make(0);
    EXPECT_EQ(add("abc", "data"), nullptr);
    EXPECT_EQ(get("abc"), nullptr);
    remove("abc");  // nothing to do, nothing breaks
    EXPECT_EQ(add("", "data"), nullptr);
}

TEST_F(SidCacheTest, FullBucketEvictsTheLeastRecentlyUsed) {
    make(1024);  // four entries per bucket
    std::vector<std::string> ids;
    for (char tag = 'a'; tag < 'e'; ++tag) {
        ids.push_back(idIn(9, tag));
        ASSERT_NE(add(ids.back(), std::string(1, tag)), nullptr);
    }
    // Using the oldest makes the second one the least recently used.
    sid_data_free(get(ids[0]));
    ASSERT_NE(add(idIn(9, 'e'), "e"), nullptr);
    EXPECT_EQ(sid_cache_bucket_count(ids[0].data(), 8), 4);
    EXPECT_EQ(get(ids[1]), nullptr);
    tlk_sid_data* kept = get(ids[0]);
    EXPECT_EQ(text(kept), "a");
    sid_data_free(kept);
}

TEST_F(SidCacheTest, EvictionMeetingAnEntryInUseMarksItAndAddsAnyway) {
    make(200);  // one entry per bucket
    const std::string first = idIn(3, 'a'), second = idIn(3, 'b');
    ASSERT_NE(add(first, "a"), nullptr);
    tlk_sid_data* held = get(first);
    ASSERT_NE(add(second, "b"), nullptr);
    EXPECT_EQ(sid_cache_bucket_count(first.data(), 8), 2);
    EXPECT_EQ(get(first), nullptr);  // marked
    EXPECT_EQ(text(held), "a");
    sid_data_free(held);
    EXPECT_EQ(sid_cache_bucket_count(first.data(), 8), 1);
    tlk_sid_data* b = get(second);
    EXPECT_EQ(text(b), "b");
    sid_data_free(b);
    // Without users, a second id of the same bucket simply evicts the first.
    ASSERT_NE(add(first, "again"), nullptr);
    EXPECT_EQ(get(second), nullptr);
}

TEST_F(SidCacheTest, RegistrationsAreCounted) {
    make(0);
    tlk_env_handle other = nullptr;
    ASSERT_EQ(tlk_environment_open(&other), 0);
    ASSERT_EQ(sid_cache_create(other, 0), 0);
    ASSERT_NE(add(idIn(5, 'a'), "kept"), nullptr);
    EXPECT_EQ(sid_cache_destroy(), 1);  // one left: the entries stay
    tlk_sid_data* d = get(idIn(5, 'a'));
    EXPECT_EQ(text(d), "kept");
    sid_data_free(d);
    tlk_environment_close(&other);
}

// 15 threads adding, getting, removing and giving back ids that share a
// few buckets; no entry may be freed under a user (ThreadSanitizer and the
// data checks see it).
TEST_F(SidCacheTest, ConcurrentUseKeepsDataIntact) {
    make(1024);
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 15; ++t) {
        threads.emplace_back([t, &bad] {
            for (int i = 0; i < 2000; ++i) {
                const std::string id = idIn(static_cast<unsigned char>(i % 3), static_cast<char>('a' + (i + t) % 20));
                const std::string data(16, id[3]);
                switch ((i + t) % 4) {
                    case 0:
                        add(id, data);
                        break;
                    case 1:
                    case 3: {
                        tlk_sid_data* d = get(id);
                        if (d != nullptr) {
                            if (text(d) != data) ++bad;
                            sid_data_free(d);
                        }
                        break;
                    }
                    default:
                        remove(id);
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
