// The partitioned cache: named caches configured from a stanza file, the
// search across them, and moving sessions between them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "dvweb/session/KXCacheMgmtData.h"
#include "dvweb/session/KXLocalCacheKey.h"
#include "dvweb/session/KXPartitionedCache.h"
#include "session_test_support.h"
#include "wns_msgs.h"
#include "wwa_msgs.h"
#include "wyt_msgs.h"

namespace {

// Configures a KXPartitionedCache from stanza text through init, then adds hand-made records and
// checks where they are found and when they expire. record ties a key, an entry and a
// KXCacheMgmtData together, addReleased passes them to the cache, and foundFor looks them up by
// identifier and index. Every addEntry call names deleteRecord as the callback for a record's end.
// A record the cache did not take stays with the test, which deletes it, and a hold from addEntry
// or findEntry has to be given back with unlockEntry.
void deleteRecord(void* data, ses_cache_destroy_reason_t reason) {
    auto* record = static_cast<KXCacheMgmtData*>(data);
    // Set before the delete below, so the entry knows its reason while it is still reachable
    // through the record.
    record->getEntry()->setDestroyReason(reason);
    if (record->getDeleteWithEntry()) delete record;
}

// Each test gets a directory of its own and builds its cache as a local variable, so the cache is
// destroyed before TearDown removes the directory.
class SesCachePartitioned : public ::testing::Test {
  protected:
    void SetUp() override {
        sestest::setUpSessions();
        // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the
        // six X characters.
        char templ[] = "/tmp/kvsespart.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(templ));
        dir_ = templ;
    }
    void TearDown() override {
        // With an error_code, remove_all reports a failure instead of throwing, so trouble in the
        // clean-up doesn't fail a test.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    std::string writeConfig(const std::string& text) {
        const std::string path = dir_ + "/vortaned.conf";
        // Each call replaces the one file, which lets a loop write a new text per case. The
        // temporary stream closes at the end of this statement, so the text is on disk before the
        // path is returned.
        std::ofstream(path) << text;
        return path;
    }

    static KXPartitionedCache::default_config_data_t defaults() {
        // The first two are the lifetime, 3600, and the inactivity time-out, 600, which the tests
        // expect wherever the file has no key for a named cache.
        return {3600, 600, 0, 0, 0, false, false};
    }

    unsigned long init(KXPartitionedCache& cache, const std::string& configFile) {
        // The array and the defaults are gone when init returns, so initialize must take what it
        // needs from them during the call.
        const char* names[] = {"unauth", "auth", nullptr};
        const auto d = defaults();
        return cache.initialize(names, configFile.c_str(), &d, nullptr);
    }

    // A record for a session of the given identifier in named cache index.
    static KXCacheMgmtData* record(const char* id, int index, long createTime) {
        auto* key = new KXLocalCacheKey("");
        unsigned long status = 0;
        key->initKey(1, reinterpret_cast<const unsigned char*>(id), static_cast<int>(strlen(id)),
                     &status);
        key->setCacheIndex(index);
        auto* entry = new sestest::TestCacheEntry();
        entry->createTime = createTime;
        // The record holds the key and the entry, and the next line points the entry back at the
        // record, so either leads to the other.
        auto* made = new KXCacheMgmtData(key, entry);
        entry->setCacheMgmtData(made);
        return made;
    }

    // Makes a key equal to that of a record with the same identifier and index. It is returned by
    // value, so a lookup leaves nothing to delete.
    static KXLocalCacheKey keyFor(const char* id, int index) {
        KXLocalCacheKey key("");
        unsigned long status = 0;
        key.initKey(1, reinterpret_cast<const unsigned char*>(id), static_cast<int>(strlen(id)),
                    &status);
        key.setCacheIndex(index);
        return key;
    }

    // Adds the record (replacing) and releases it again.
    static void addReleased(KXPartitionedCache& cache, KXCacheMgmtData* rec) {
        // The zeros leave lifetime and inactivity to the named cache's settings.
        ASSERT_EQ(0u, cache.addEntry(rec, 0, 0, deleteRecord, true, nullptr));
        cache.unlockEntry(rec);
    }
    // The record found for the identifier in named cache index, released
    // again; NULL when not found.
    static KXCacheMgmtData* foundFor(KXPartitionedCache& cache, const char* id, int index) {
        KXLocalCacheKey key = keyFor(id, index);
        KXCacheMgmtData* found = nullptr;
        if (cache.findEntry(&key, false, false, &found) != 0 || found == nullptr) return nullptr;
        // The hold ends before the pointer is returned, so callers use the result only for
        // comparison.
        cache.unlockEntry(found);
        return found;
    }

    std::string dir_;
};

TEST_F(SesCachePartitioned, PerNameKeysOverrideTheDefaults) {
    KXPartitionedCache cache(nullptr);
    // The values try several spellings: -0 reads as 0, +30 as 30, EnAbLe and True as 1, N as 0.
    // The bare "timeout" has no cache name in front and changes neither cache.
    const std::string config = writeConfig(
        "[session]\n"
        "unauth-timeout = 600\n"
        "auth-inactive-timeout =  -0\n"
        "auth-max-entries = 100\n"
        "unauth-max-timeout-flush-interval = +30\n"
        "timeout = 5\n"
        "[reauthentication]\n"
        "unauth-reauth-for-inactive = EnAbLe\n"
        "auth-reauth-for-inactive = N\n"
        "auth-reauth-reset-lifetime = True\n"
        "auth-reauth-extend-lifetime = 120\n");
    ASSERT_EQ(0u, init(cache, config));
    ASSERT_EQ(2, cache.getCount());
    EXPECT_STREQ("unauth", cache.getName(0));
    EXPECT_STREQ("auth", cache.getName(1));
    struct Expected {
        unsigned lifetime, inactivity, flush, limit;
        int keep, reset, extend;
    };
    // In the first row 600 for the lifetime and 30 for the flush come from the file, while the
    // inactivity of 600 is the default. In the second the lifetime of 3600 is the default and the
    // inactivity of 0 comes from the file. The limit of 32 is per partition: 100 entries are
    // rounded up to 4 times 32, or 128.
    const Expected expected[] = {{600, 600, 30, 0, 1, 0, 0}, {3600, 0, 0, 32, 0, 1, 120}};
    for (int i = 0; i < 2; ++i) {
        Expected got{};
        ses_cache_get_config(cache.getCore(i), &got.lifetime, &got.inactivity, &got.flush,
                             &got.limit, &got.keep, &got.reset, &got.extend);
        EXPECT_EQ(expected[i].lifetime, got.lifetime) << i;
        EXPECT_EQ(expected[i].inactivity, got.inactivity) << i;
        EXPECT_EQ(expected[i].flush, got.flush) << i;
        EXPECT_EQ(expected[i].limit, got.limit) << i;
        EXPECT_EQ(expected[i].keep, got.keep) << i;
        EXPECT_EQ(expected[i].reset, got.reset) << i;
        EXPECT_EQ(expected[i].extend, got.extend) << i;
    }
    EXPECT_EQ(4u, ses_cache_partition_count(cache.getCore(1)));  // 100 entries: 4 partitions of 32
}

TEST_F(SesCachePartitioned, BadValuesBuildNoNamedCache) {
    struct Case {
        const char* line;
        const char* logged;
    };
    // Each value fails in its own way: a trailing letter, no value, a negative number, a word that
    // is no yes or no, and a number too large for 32 bits.
    const Case cases[] = {
        {"[session]\nauth-max-entries = 10x\n", "[session] auth-max-entries = 10x\n"},
        {"[session]\nunauth-timeout = \n", "[session] unauth-timeout = \n"},
        {"[session]\nauth-timeout = -5\n", "[session] auth-timeout = -5\n"},
        {"[reauthentication]\nauth-reauth-for-inactive = maybe\n",
         "[reauthentication] auth-reauth-for-inactive = maybe\n"},
        {"[reauthentication]\nunauth-reauth-extend-lifetime = 99999999999\n",
         "[reauthentication] unauth-reauth-extend-lifetime = 99999999999\n"},
    };
    for (const Case& tc : cases) {
        auto& capture = kvtest::MessageCapture::get();
        KXPartitionedCache cache(nullptr);
        EXPECT_EQ(QNFYT0166E, init(cache, writeConfig(tc.line))) << tc.line;
        // One bad value for one name is enough: the other named cache isn't built either.
        EXPECT_EQ(0, cache.getCount());
        EXPECT_EQ(std::vector<unsigned long>{QNFWA0306E}, capture.codes()) << tc.line;
        // The captured text is cut at "Error" to drop what precedes the message, and the rest must
        // match to the final newline.
        EXPECT_EQ(std::string("Error in configuration file: ") + tc.logged,
                  capture.textOf(QNFWA0306E).substr(capture.textOf(QNFWA0306E).find("Error")));
    }
}

TEST_F(SesCachePartitioned, AMissingConfigurationFile) {
    auto& capture = kvtest::MessageCapture::get();
    KXPartitionedCache cache(nullptr);
    EXPECT_EQ(QNFYT0752E, init(cache, dir_ + "/no-such.conf"));
    EXPECT_EQ(0, cache.getCount());
    EXPECT_EQ(std::vector<unsigned long>{QNFYT0752E}, capture.codes());
    EXPECT_NE(std::string::npos, capture.textOf(QNFYT0752E).find("no-such.conf"));
    // An empty list of names builds nothing and succeeds.
    const char* none[] = {nullptr};
    // The null defaults and the missing file name do no harm here, since no name asks for them.
    EXPECT_EQ(0u, cache.initialize(none, "", nullptr, nullptr));
}

TEST_F(SesCachePartitioned, IndexMinusOneSearchesTheLastNamedCacheFirst) {
    sestest::FakeClock clock;
    KXPartitionedCache cache(nullptr);
    ASSERT_EQ(0u, init(cache, ""));
    // The same session identifier in both named caches.
    KXCacheMgmtData* inUnauth = record("dup", 0, clock.now());
    KXCacheMgmtData* inAuth = record("dup", 1, clock.now());
    addReleased(cache, inUnauth);
    addReleased(cache, inAuth);
    EXPECT_EQ(inAuth, foundFor(cache, "dup", -1));
    EXPECT_EQ(inUnauth, foundFor(cache, "dup", 0));
    // Only in the first: -1 still finds it.
    KXCacheMgmtData* only = record("only-unauth", 0, clock.now());
    addReleased(cache, only);
    EXPECT_EQ(only, foundFor(cache, "only-unauth", -1));
}

TEST_F(SesCachePartitioned, CacheIndexesOutsideTheNamedCaches) {
    KXPartitionedCache cache(nullptr);
    ASSERT_EQ(0u, init(cache, ""));
    auto& capture = kvtest::MessageCapture::get();
    KXLocalCacheKey five = keyFor("x", 5);
    KXCacheMgmtData* found = nullptr;
    // A find with an index out of range is an ordinary miss and logs nothing, while the calls
    // below report an error.
    EXPECT_EQ(QNFNS1052W, cache.findEntry(&five, false, false, &found));
    EXPECT_TRUE(capture.codes().empty());
    EXPECT_EQ(QNFNS1054E, cache.revertInactivityTime(&five));
    KXCacheMgmtData* outside = record("x", 5, 0);
    EXPECT_EQ(QNFNS1054E, cache.addEntry(outside, 0, 0, deleteRecord, true, nullptr));
    EXPECT_EQ(QNFNS1054E, cache.removeEntry(outside));
    EXPECT_EQ(QNFNS1054E, cache.unlockEntry(outside));
    cache.flush(7);
    // One code for each of revertInactivityTime, addEntry, removeEntry, unlockEntry and flush, in
    // that order; flush has no status to return, so the log is its only sign.
    EXPECT_EQ(std::vector<unsigned long>(5, QNFNS1054E), capture.codes());
    // addEntry refused the record, so it still belongs to the test.
    delete outside;
}

TEST_F(SesCachePartitioned, MovingASessionShiftsItsExpiryByTheLifetimes) {
    sestest::FakeClock clock;
    KXPartitionedCache cache(nullptr);
    ASSERT_EQ(
        0u,
        init(cache, writeConfig("[session]\nunauth-timeout = 600\nauth-inactive-timeout = 900\n")));
    struct Case {
        const char* id;
        bool ownLifetime;
        bool ownInactivity;
        long expectedShift;
        int expectedInactivity;
    };
    // The first session follows the configuration: its lifetime grows from 600 to the default
    // 3600, a shift of 3000, and its inactivity becomes 900. The second was given values of its
    // own, so the move shifts nothing and 42 stays.
    const Case cases[] = {{"configured", false, false, 3000, 900}, {"own", true, true, 0, 42}};
    for (const Case& tc : cases) {
        KXCacheMgmtData* rec = record(tc.id, 0, clock.now());
        auto* entry = static_cast<sestest::TestCacheEntry*>(rec->getEntry());
        long start = 0;
        if (tc.ownLifetime) {
            start = clock.now() + 100;
            entry->setLifetimeTimeout(start, true);
        }
        if (tc.ownInactivity) entry->setInactivityTimeout(42, true);
        ASSERT_EQ(
            0u, cache.addEntry(rec, start, tc.ownInactivity ? 42 : 0, deleteRecord, true, nullptr));
        // With a start of 0 the cache works out the expiry itself, from the creation time plus the
        // 600 of "unauth".
        if (!tc.ownLifetime) start = clock.now() + 600;
        EXPECT_EQ(start, cache.getEntryLifetimeTimeout(rec)) << tc.id;

        // Takes the key out of the record and with it the ownership. renameEntry needs both keys:
        // the new one already in the record, the old one as an argument to find the place the
        // record is leaving.
        KXCacheKey* oldKey = rec->swapKey(nullptr);
        KXCacheKey* newKey = oldKey->cloneKey();
        newKey->setCacheIndex(1);
        rec->swapKey(newKey);
        ASSERT_EQ(0u, cache.renameEntry(oldKey, rec)) << tc.id;
        delete oldKey;
        // The new times must agree in three places: the cache's own answer, the entry, and the
        // core entry behind the record.
        EXPECT_EQ(start + tc.expectedShift, cache.getEntryLifetimeTimeout(rec)) << tc.id;
        EXPECT_EQ(start + tc.expectedShift, entry->lifetime) << tc.id;
        EXPECT_EQ(tc.expectedInactivity, entry->inactivity) << tc.id;
        EXPECT_EQ(tc.expectedInactivity,
                  ses_cache_entry_get_inactivity_timeout(rec->getCoreEntry()))
            << tc.id;
        cache.unlockEntry(rec);

        EXPECT_EQ(nullptr, foundFor(cache, tc.id, 0));
        EXPECT_EQ(rec, foundFor(cache, tc.id, 1));
    }
}

TEST_F(SesCachePartitioned, RenameWithinANamedCacheRefusesATakenKey) {
    sestest::FakeClock clock;
    KXPartitionedCache cache(nullptr);
    ASSERT_EQ(0u, init(cache, ""));
    addReleased(cache, record("taken", 1, clock.now()));
    KXCacheMgmtData* mine = record("mine", 1, clock.now());
    ASSERT_EQ(0u, cache.addEntry(mine, 0, 0, deleteRecord, true, nullptr));
    KXCacheKey* oldKey = mine->swapKey(nullptr);
    KXLocalCacheKey target = keyFor("taken", 1);
    // The record deletes its key, so it gets a heap clone and not the local variable.
    mine->swapKey(target.cloneKey());
    EXPECT_EQ(QNFNS1051E, cache.renameEntry(oldKey, mine));
    // After the refusal the record is still filed under its old key, so that key goes back in and
    // the rejected clone is deleted. Otherwise the record would carry a key other than the one it
    // is filed under.
    delete mine->swapKey(oldKey);
    cache.unlockEntry(mine);
    EXPECT_EQ(mine, foundFor(cache, "mine", 1));
}

TEST_F(SesCachePartitioned, AddWithoutReplaceKeepsTheRecordThere) {
    sestest::FakeClock clock;
    KXPartitionedCache cache(nullptr);
    ASSERT_EQ(0u, init(cache, ""));
    KXCacheMgmtData* first = record("k", 0, clock.now());
    addReleased(cache, first);
    KXCacheMgmtData* second = record("k", 0, clock.now());
    KXCacheMgmtData* existing = nullptr;
    // Finding the key taken counts as success here: the status is 0 and the record already there
    // comes back held, hence the unlock below.
    ASSERT_EQ(0u, cache.addEntry(second, 0, 0, deleteRecord, false, &existing));
    EXPECT_EQ(first, existing);
    cache.unlockEntry(existing);
    // The cache kept the first record and never took this one, so the test frees it.
    delete second;
}

}  // namespace
