// The in-process session cache: sessions under generated keys, the owner
// index with the per-user session policy, impersonation and re-keying.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dvweb/session/KXCacheMgmtData.h"
#include "dvweb/session/KXLocalCache.h"
#include "dvweb/session/KXLocalCacheKey.h"
#include "session_test_support.h"
#include "wns_msgs.h"
#include "zfc/ZArrayList.h"

namespace {

using sestest::TestCacheEntry;

// Builds a KXLocalCache through make, feeds it TestCacheEntry sessions and checks the statuses,
// keys and owner lists that come back. A session runs through login, which adds it under a new key
// and leaves it held, then policyOf, which records it under its owner, then unlock; find takes a
// new hold on it, which the test must release or end by removal. The cache under test sits in the
// single pointer cache_, which make overwrites without deleting, so a second make in one test
// needs a delete before it. Expected times follow from the fixed timers in make, 3600 for the
// lifetime and 600 for inactivity.
class SesCacheLocal : public ::testing::Test {
  protected:
    void SetUp() override { sestest::setUpSessions(); }
    // A test may have deleted the cache itself and set cache_ to null, as the sole-holder rename
    // test does; deleting null does nothing.
    void TearDown() override { delete cache_; }

    // track turns on the owner index that getSessionList reads, enforce turns on the session
    // limit, and keepInactive makes a find return a timed-out session marked inactive.
    KXLocalCache* make(int track, int enforce, int keepInactive = 0) {
        KXLocalCacheConfig config;
        config.lifetime = 3600;
        config.inactivityTimeout = 600;
        config.keepInactive = keepInactive;
        config.trackOwners = track;
        config.enforceMaxSessions = enforce;
        // Index 0 is "unauth" and index 1 "auth", the numbers login and the tests give to
        // setCacheIndex; the null ends the list. The array is static, so the pointer stored in
        // config outlives this call.
        static const char* names[] = {"unauth", "auth", nullptr};
        config.cacheNames = names;
        // Starts at 1, here and in the other helpers that expect success, so that a call which
        // leaves the status untouched fails the check for 0.
        unsigned long status = 1;
        cache_ = KXLocalCache::makeLocalCache(&config, &status);
        EXPECT_EQ(0u, status);
        return cache_;
    }

    // No test deletes the entry it gets from here: once login or pushEntry has passed it on, the
    // cache destroys it, even when a push is refused.
    TestCacheEntry* newEntry(const char* owner = "", int policy = 0, unsigned displace = 1) {
        auto* entry = new TestCacheEntry();
        // Creation time comes from the cache's clock, so a test that compares times sets up its
        // FakeClock before it makes the entry.
        entry->createTime = ses_cache_now();
        entry->owner = owner;
        entry->hasPolicy = true;
        entry->policy = policy;
        entry->autoDisplace = displace;
        return entry;
    }

    // A new session in named cache `index`, held; its key is returned.
    std::unique_ptr<KXCacheKey> login(TestCacheEntry* entry, int index = 1) {
        unsigned long status = 1;
        std::unique_ptr<KXCacheKey> key(cache_->getNewKey("", &status));
        // No bytes and length 0 ask for a newly generated identifier; a test that wants a fixed
        // one passes its bytes and length instead.
        key->initKey(1, nullptr, 0, &status);
        // The index picks the named cache, so it has to be on the key before addEntry reads it.
        key->setCacheIndex(index);
        // The caller keeps ownership of its key. Several tests drop the returned key at once while
        // the session lives on in the cache.
        cache_->addEntry(key.get(), entry, 0, &status);
        EXPECT_EQ(0u, status);
        return key;
    }

    // Works on an entry that the test still holds. The call gets the address of a local copy, so
    // whatever it does to that pointer, the caller's own stays as it was.
    unsigned long policyOf(TestCacheEntry* entry) {
        KXCacheEntry* held = entry;
        unsigned long status = 0;
        cache_->maintainSessionPolicy(&held, &status);
        return status;
    }

    // Releases one hold. The null second argument means that a new key still waiting to be handed
    // out isn't collected here.
    void unlock(KXCacheEntry* entry) {
        unsigned long status = 1;
        cache_->unlockEntry(entry, nullptr, &status);
        EXPECT_EQ(0u, status);
    }

    // On success the caller has a hold to release. This is the exclusive way to hold a session, in
    // contrast to findEntryShared, and it counts as use of the session because it refreshes the
    // inactivity time.
    KXCacheEntry* find(KXCacheKey* key, unsigned long* status) {
        KXCacheEntry* entry = nullptr;
        cache_->findEntry(key, KXCache::REFRESH_INACTIVITY, &entry, status);
        return entry;
    }
    // Probes with a real find and lets go at once, so a check leaves no hold behind; it also
    // refreshes the inactivity time of what it finds.
    bool present(KXCacheKey* key) {
        unsigned long status = 0;
        KXCacheEntry* entry = find(key, &status);
        if (entry != nullptr) unlock(entry);
        return entry != nullptr;
    }
    // A size of 0 alone is ambiguous, so the status goes back too: QNFNS1052W for an owner with no
    // sessions, QNFNS1053E for a cache that tracks no owners.
    size_t sessionsOf(const char* owner, unsigned long* status) {
        ZArrayList_7_0_0 list;
        cache_->getSessionList(owner, &list, status);
        return list.size();
    }

    KXLocalCache* cache_ = nullptr;
};

TEST_F(SesCacheLocal, AddFindAndTheNewKeyHandedOutOnce) {
    sestest::FakeClock clock;
    make(0, 0);
    TestCacheEntry* entry = newEntry();
    std::unique_ptr<KXCacheKey> key = login(entry);
    // addEntry tells the entry its timers in two forms: the lifetime as a point in time, now plus
    // 3600, and the inactivity as a span, 600.
    EXPECT_EQ(clock.now() + 3600, entry->lifetime);
    EXPECT_EQ(600, entry->inactivity);
    unsigned long status = 1;
    KXCacheKey* handedOut = nullptr;
    // Passing a key pointer collects the new session's key. It is a separate object equal to the
    // one login returned, and the caller must delete it.
    cache_->unlockEntry(entry, &handedOut, &status);
    ASSERT_NE(nullptr, handedOut);
    EXPECT_EQ(0, handedOut->compare(*key));
    delete handedOut;

    KXCacheEntry* found = find(key.get(), &status);
    EXPECT_EQ(entry, found);
    // Cleared because the earlier key was just deleted; otherwise the null check below would look
    // at the old pointer.
    handedOut = nullptr;
    cache_->unlockEntry(found, &handedOut, &status);
    EXPECT_EQ(nullptr, handedOut);  // the browser has it already

    // Not there: the not-found status, nothing logged.
    auto& capture = kvtest::MessageCapture::get();
    // Index 5 has no named cache, as make sets up just 0 and 1. Such a miss has to look like any
    // other.
    KXLocalCacheKey unknown("");
    unknown.initKey(1, reinterpret_cast<const unsigned char*>("nope"), 4, &status);
    unknown.setCacheIndex(5);
    EXPECT_EQ(nullptr, find(&unknown, &status));
    EXPECT_EQ(QNFNS1052W, status);
    EXPECT_TRUE(capture.codes().empty());
}

TEST_F(SesCacheLocal, SessionPolicyCases) {
    // thirdStatus is the policy's answer to the third session of one owner, othersRemain whether
    // the first two outlive it.
    struct Case {
        const char* name;
        int enforce;
        int policy;
        unsigned displace;
        unsigned long thirdStatus;
        bool othersRemain;
    };
    // Two sessions fit in every case, so the third decides. Policy 2 refuses it; -2 with displace
    // 1 admits it and ends both others; -2 with displace 0 refuses it as a plain limit would;
    // policy 0, or a cache that doesn't enforce, admits it beside them.
    const Case cases[] = {
        {"limit 2", 1, 2, 1, QNFNS1055E, true},
        {"displace 2", 1, -2, 1, 0, false},
        {"displace refused", 1, -2, 0, QNFNS1055E, true},
        {"no limit", 1, 0, 1, 0, true},
        {"not enforced", 0, 2, 1, 0, true},
    };
    for (const Case& tc : cases) {
        // Null on the first pass, the previous case's cache on later ones.
        delete cache_;
        make(1, tc.enforce);
        std::vector<std::unique_ptr<KXCacheKey>> keys;
        for (int i = 0; i < 2; ++i) {
            TestCacheEntry* e = newEntry("alice", tc.policy, tc.displace);
            keys.push_back(login(e));
            EXPECT_EQ(0u, policyOf(e)) << tc.name;
            // The first two sessions are free again before the third logs in, so none of this
            // test's holds stands between them and displacement.
            unlock(e);
        }
        TestCacheEntry* third = newEntry("alice", tc.policy, tc.displace);
        std::unique_ptr<KXCacheKey> thirdKey = login(third);
        EXPECT_EQ(tc.thirdStatus, policyOf(third)) << tc.name;
        unsigned long status = 0;
        // Even in the displacing case the count is still 3 right after the policy ran; it is 1
        // only when asked again after the finds below.
        EXPECT_EQ(3u, sessionsOf("alice", &status)) << tc.name;  // recorded either way
        unlock(third);
        EXPECT_EQ(tc.othersRemain, present(keys[0].get())) << tc.name;
        EXPECT_EQ(tc.othersRemain, present(keys[1].get())) << tc.name;
        // A refusal is just a status: the third session stays in the cache, and ending it is left
        // to the caller.
        EXPECT_TRUE(present(thirdKey.get())) << tc.name;
        EXPECT_EQ(tc.othersRemain ? 3u : 1u, sessionsOf("alice", &status)) << tc.name;
    }
}

TEST_F(SesCacheLocal, OwnerEntryGoesWithTheLastSession) {
    make(1, 0);
    TestCacheEntry* a = newEntry("bob");
    std::unique_ptr<KXCacheKey> keyA = login(a);
    EXPECT_EQ(0u, policyOf(a));
    unlock(a);
    TestCacheEntry* b = newEntry("bob");
    std::unique_ptr<KXCacheKey> keyB = login(b);
    EXPECT_EQ(0u, policyOf(b));
    unsigned long status = 1;
    // b is still held from its login. Removing it ends that hold as well, so no unlock follows.
    cache_->removeEntry(b, &status);
    EXPECT_EQ(0u, status);
    EXPECT_EQ(1u, sessionsOf("bob", &status));
    KXCacheEntry* found = find(keyA.get(), &status);
    ASSERT_NE(nullptr, found);
    cache_->removeEntry(found, &status);
    EXPECT_EQ(0u, sessionsOf("bob", &status));
    // QNFNS1052W, not 0 with an empty list, shows that the owner's own record went with its last
    // session.
    EXPECT_EQ(QNFNS1052W, status);
}

TEST_F(SesCacheLocal, SessionListStatuses) {
    make(0, 0);
    unsigned long status = 0;
    EXPECT_EQ(0u, sessionsOf("carol", &status));
    // Without the owner index the question itself fails, which differs from the QNFNS1052W an
    // index gives for an unknown owner below.
    EXPECT_EQ(QNFNS1053E, status);

    delete cache_;
    make(1, 0);
    EXPECT_EQ(0u, sessionsOf("carol", &status));
    EXPECT_EQ(QNFNS1052W, status);
    TestCacheEntry* e = newEntry("carol");
    std::unique_ptr<KXCacheKey> key = login(e);
    EXPECT_EQ(0u, policyOf(e));
    unlock(e);
    ZArrayList_7_0_0 list;
    // A foreign element is put in first: the size of 1 and the key comparison below hold only if
    // getSessionList empties the list before it fills it.
    list.add(new ZUTF8String_7_0_0("left over"));
    cache_->getSessionList("carol", &list, &status);
    EXPECT_EQ(0u, status);
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ(0, list.get(0)->compare(*key));
    // A session without an owner is not recorded.
    TestCacheEntry* anonymous = newEntry("");
    login(anonymous);
    EXPECT_EQ(0u, policyOf(anonymous));
    unlock(anonymous);
    EXPECT_EQ(0u, sessionsOf("", &status));
    EXPECT_EQ(QNFNS1052W, status);
}

TEST_F(SesCacheLocal, OwnerChangeMovesTheSessionToTheNewOwner) {
    make(1, 0);
    TestCacheEntry* e = newEntry("dave");
    std::unique_ptr<KXCacheKey> key = login(e);
    EXPECT_EQ(0u, policyOf(e));
    e->owner = "erin";  // a switch of user, say
    // Writing the owner field changes just the entry. It is this second policy run on the same
    // held entry that moves the record, leaving 0 sessions under the old name and 1 under the new.
    EXPECT_EQ(0u, policyOf(e));
    unlock(e);
    unsigned long status = 0;
    EXPECT_EQ(0u, sessionsOf("dave", &status));
    EXPECT_EQ(1u, sessionsOf("erin", &status));
}

TEST_F(SesCacheLocal, PushAndPop) {
    make(0, 0);
    TestCacheEntry* original = newEntry();
    std::unique_ptr<KXCacheKey> key = login(original);
    TestCacheEntry* impersonation = newEntry();
    bool impersonationDeleted = false;
    // The callback is how the test sees the deletion; after it has run, the entry's pointer must
    // not be read.
    impersonation->onDestroy = [&](TestCacheEntry*) { impersonationDeleted = true; };
    unsigned long status = 1;
    cache_->pushEntry(original, impersonation, &status);
    EXPECT_EQ(0u, status);
    EXPECT_EQ(1u, impersonation->getIsImpersonated());
    // The hold that login took on the original now belongs to the entry on top, so it is released
    // through that one.
    unlock(impersonation);

    KXCacheEntry* found = find(key.get(), &status);
    EXPECT_EQ(impersonation, found);

    // A second push is refused and its entry deleted.
    auto& capture = kvtest::MessageCapture::get();
    TestCacheEntry* second = newEntry();
    bool secondDeleted = false;
    second->onDestroy = [&](TestCacheEntry*) { secondDeleted = true; };
    // Uses the impersonation held from the find above. The refusal leaves it held and in place,
    // ready for the pop that follows.
    cache_->pushEntry(found, second, &status);
    EXPECT_EQ(QNFNS1051E, status);
    EXPECT_TRUE(secondDeleted);

    KXCacheEntry* back = nullptr;
    // The original comes back still held, while the impersonation entry is deleted within the
    // call.
    cache_->popEntry(found, &back, &status);
    EXPECT_EQ(0u, status);
    EXPECT_EQ(original, back);
    EXPECT_TRUE(impersonationDeleted);
    // The same variable is input and result. The refused pop has to leave it on the original,
    // since the unlock below goes through it.
    cache_->popEntry(back, &back, &status);
    EXPECT_EQ(QNFNS1051E, status);
    // One code from the refused push and one from the refused pop; the successful calls log
    // nothing.
    EXPECT_EQ((std::vector<unsigned long>{QNFNS1051E, QNFNS1051E}), capture.codes());
    unlock(back);
    found = find(key.get(), &status);
    EXPECT_EQ(original, found);
    unlock(found);
}

TEST_F(SesCacheLocal, RenameIsRecordedUnderTheOwnerAgain) {
    make(1, 0);
    TestCacheEntry* e = newEntry("frank");
    std::unique_ptr<KXCacheKey> oldKey = login(e, 0);
    EXPECT_EQ(0u, policyOf(e));
    unsigned long status = 1;
    std::unique_ptr<KXCacheKey> newKey(cache_->getNewKey("", &status));
    newKey->initKey(1, nullptr, 0, &status);
    newKey->setCacheIndex(1);  // from "unauth" to "auth"
    // Runs while login's hold is the sole one on the session, which a rename requires.
    cache_->renameEntry(e, newKey.get(), &status);
    EXPECT_EQ(0u, status);
    unlock(e);
    ZArrayList_7_0_0 list;
    cache_->getSessionList("frank", &list, &status);
    // One element means the new key took the old one's place in the owner list instead of joining
    // it.
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ(0, list.get(0)->compare(*newKey));
    EXPECT_FALSE(present(oldKey.get()));
    EXPECT_TRUE(present(newKey.get()));
    // The owner list follows the session to its end.
    KXCacheEntry* found = find(newKey.get(), &status);
    cache_->removeEntry(found, &status);
    EXPECT_EQ(0u, sessionsOf("frank", &status));
}

// Another request reading a session on its own thread until told to let go.
class OtherReader {
  public:
    // Starts the thread at once. It takes a shared hold, reports through holds_ whether it got
    // one, then waits for letGo_ and releases on the same thread that found the session.
    OtherReader(KXLocalCache* cache, KXCacheKey* key)
        : holdsAnswer_(holds_.get_future()),
          letGoSaid_(letGo_.get_future()),
          done_(std::async(std::launch::async, [this, cache, key] {
              unsigned long st = 1;
              KXCacheEntry* found = nullptr;
              cache->findEntryShared(key, KXCache::EXTEND_NONE, &found, &st);
              holds_.set_value(found != nullptr);
              letGoSaid_.wait();
              unsigned long ignored = 0;
              if (found != nullptr) cache->unlockEntry(found, nullptr, &ignored);
          })) {}
    // A failed assertion may leave the test early. Without this release the thread would wait for
    // ever, and the future from std::async blocks in its destructor until the thread ends.
    ~OtherReader() { release(); }
    // Waits at most 20 seconds, so a blocked reader fails the test instead of hanging it. The get
    // uses up the future, so this may be called once per reader.
    bool holds() {
        return holdsAnswer_.wait_for(std::chrono::seconds(20)) == std::future_status::ready &&
               holdsAnswer_.get();
    }
    // May be called twice, by the test and then by the destructor: released_ keeps the promise
    // from being set again, which would throw, and valid() skips a future already used. On return
    // the thread has ended and its hold is gone.
    void release() {
        if (!released_) letGo_.set_value();
        released_ = true;
        if (done_.valid()) done_.get();
    }

  private:
    std::promise<bool> holds_;
    std::promise<void> letGo_;
    std::future<bool> holdsAnswer_;
    std::future<void> letGoSaid_;
    bool released_ = false;
    // Declared last because members are built in this order: the thread starts here and uses the
    // promises and futures above, which must exist by then.
    std::future<void> done_;
};

// A rename takes the session from its key: only its sole holder may. A
// reader (while another request on another thread reads it too), or a
// holder that also reads it through a shared hold, is refused, and the
// session stays as it was for everybody: under its key, with its owner,
// and every hold on it lets go (the cache's end waits for each).
TEST_F(SesCacheLocal, OnlyTheSoleHolderRenamesASession) {
    struct Case {
        const char* id;
        int toIndex;
        bool alsoExclusive;  // the renamer holds it both ways, alone
    };
    const Case cases[] = {{"a reader, into the other named cache", 1, false},
                          {"a reader, within its named cache", 0, false},
                          {"a holder also reading it, into the other named cache", 1, true}};
    for (const Case& tc : cases) {
        // Each pass ends by deleting the cache and clearing cache_, so nothing is overwritten
        // here.
        make(1, 0);
        TestCacheEntry* e = newEntry("frank");
        std::unique_ptr<KXCacheKey> key = login(e, 0);
        EXPECT_EQ(0u, policyOf(e)) << tc.id;
        unlock(e);
        {
            // Lives in this inner block so that the reader's thread is over before the cache is
            // deleted at the end of the pass.
            std::unique_ptr<OtherReader> other;
            if (!tc.alsoExclusive) {
                other = std::make_unique<OtherReader>(cache_, key.get());
                // The rename may be tried only once the other hold is in place; sooner, this
                // thread could be the sole holder.
                ASSERT_TRUE(other->holds()) << tc.id;
            }
            unsigned long status = 1;
            KXCacheEntry* mine = nullptr;
            cache_->findEntryShared(key.get(), KXCache::EXTEND_NONE, &mine, &status);
            ASSERT_EQ(e, mine) << tc.id;
            if (tc.alsoExclusive) {
                // The same thread adds an exclusive hold to its shared one, which is granted as
                // nobody else holds the session.
                ASSERT_EQ(e, find(key.get(), &status)) << tc.id;
            }

            std::unique_ptr<KXCacheKey> newKey(cache_->getNewKey("", &status));
            newKey->initKey(1, nullptr, 0, &status);
            newKey->setCacheIndex(tc.toIndex);
            // Set to 0 so that the refusal checked next can come only from renameEntry.
            status = 0;
            cache_->renameEntry(e, newKey.get(), &status);
            EXPECT_EQ(QNFNS1051E, status) << tc.id;
            EXPECT_EQ(0, e->getCacheMgmtData()->getKey()->compare(*key)) << tc.id;

            // Two holds were taken in this case, by find and by findEntryShared, so two releases
            // are due.
            if (tc.alsoExclusive) unlock(e);
            unlock(mine);
            if (other != nullptr) other->release();
            EXPECT_TRUE(present(key.get())) << tc.id;
            EXPECT_FALSE(present(newKey.get())) << tc.id;
        }
        unsigned long status = 1;
        ZArrayList_7_0_0 list;
        cache_->getSessionList("frank", &list, &status);
        ASSERT_EQ(1u, list.size()) << tc.id;
        EXPECT_EQ(0, list.get(0)->compare(*key)) << tc.id;
        delete cache_;
        cache_ = nullptr;
    }
}

TEST_F(SesCacheLocal, FindReturnsAnInactiveSessionMarked) {
    sestest::FakeClock clock;
    make(0, 0, /*keepInactive=*/1);
    TestCacheEntry* e = newEntry();
    std::unique_ptr<KXCacheKey> key = login(e);
    unlock(e);
    clock.advance(2000);  // past the inactivity time-out, before the lifetime
    unsigned long status = 1;
    KXCacheEntry* found = find(key.get(), &status);
    ASSERT_EQ(e, found);
    EXPECT_EQ(1u, e->getIsInactive());
    // Finding the session with REFRESH_INACTIVITY leaves the mark on; this call is what clears it.
    cache_->reactivateEntry(found, &status);
    EXPECT_EQ(0u, status);
    EXPECT_EQ(0u, e->getIsInactive());
    unlock(found);
}

// Readers of a session hold it together; a session whose entry must learn
// the cache's timers first (here: gone inactive) is held alone.
TEST_F(SesCacheLocal, SharedFindHoldsBesideOtherReadersUnlessTheEntryMustChange) {
    sestest::FakeClock clock;
    make(0, 0, /*keepInactive=*/1);
    TestCacheEntry* e = newEntry();
    std::unique_ptr<KXCacheKey> key = login(e);
    unlock(e);
    unsigned long status = 1;
    KXCacheEntry* mine = nullptr;
    cache_->findEntryShared(key.get(), KXCache::REFRESH_INACTIVITY, &mine, &status);
    ASSERT_EQ(0u, status);
    ASSERT_EQ(e, mine);
    // Kept for the second half of the test. It stays valid after the unlock because the session
    // remains in the cache.
    auto* record = e->getCacheMgmtData();
    EXPECT_TRUE(cache_->partitions().heldShared(record));
    std::mutex mutex;
    std::condition_variable changed;
    bool otherDone = false;
    KXCacheEntry* theirs = nullptr;
    std::thread other([&] {
        unsigned long st = 1;
        KXCacheEntry* found = nullptr;
        cache_->findEntryShared(key.get(), KXCache::REFRESH_INACTIVITY, &found, &st);
        unsigned long ignored = 0;
        if (found != nullptr) cache_->unlockEntry(found, nullptr, &ignored);
        // The result is published only after the thread has released its hold, so once otherDone
        // is seen the session is held by the main thread alone.
        std::lock_guard<std::mutex> lock(mutex);
        theirs = found;
        otherDone = true;
        changed.notify_all();
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The first hold is kept throughout this wait. If shared holds excluded each other, the
        // wait would run out after 20 seconds and report it.
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return otherDone; }))
            << "a second reader waited for the first";
    }
    // Released before the join, so that a reader which did get blocked can finish and the join
    // returns.
    unlock(mine);
    other.join();
    EXPECT_EQ(e, theirs);

    clock.advance(2000);  // past the inactivity time-out: the entry must learn it
    cache_->findEntryShared(key.get(), KXCache::REFRESH_INACTIVITY, &mine, &status);
    ASSERT_EQ(e, mine);
    EXPECT_EQ(1u, e->getIsInactive());
    EXPECT_TRUE(cache_->partitions().heldExclusively(record));
    unlock(mine);
}

TEST_F(SesCacheLocal, DestroyReasonsReachTheEntries) {
    sestest::FakeClock clock;
    make(1, 0);
    std::vector<int> reasons;
    auto track = [&](TestCacheEntry* e) {
        // The reason is read inside the callback, the last moment at which the entry exists.
        e->onDestroy = [&](TestCacheEntry* d) { reasons.push_back(d->getDestroyReason()); };
    };
    TestCacheEntry* removed = newEntry("gina");
    track(removed);
    login(removed);
    EXPECT_EQ(0u, policyOf(removed));
    unsigned long status = 0;
    cache_->removeEntry(removed, &status);
    TestCacheEntry* expired = newEntry("gina");
    track(expired);
    std::unique_ptr<KXCacheKey> key = login(expired);
    EXPECT_EQ(0u, policyOf(expired));
    unlock(expired);
    clock.advance(100000);
    // 100000 is far past the lifetime of 3600, so the find gives nothing, and the entry must be
    // gone with the time-out reason before the flush adds the third.
    EXPECT_EQ(nullptr, find(key.get(), &status));
    TestCacheEntry* flushed = newEntry();
    track(flushed);
    login(flushed);
    unlock(flushed);
    cache_->flushLocalCache(&status);
    EXPECT_EQ((std::vector<int>{SES_CACHE_REMOVED, SES_CACHE_LIFETIME_TIMEOUT, SES_CACHE_FLUSHED}),
              reasons);
    // Both of gina's sessions ended in different ways, by removal and by expiry, and each must
    // have left her list. The flushed one had no owner.
    EXPECT_EQ(0u, sessionsOf("gina", &status));
}

}  // namespace
