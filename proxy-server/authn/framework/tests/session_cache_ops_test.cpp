// The session layer's cache operations: ending a switched-user session
// with and without its administrator's, the inactivity judged by the proxy
// for a distributed cache, and the statuses handed on.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>

#include "authn/authn_cache.h"
#include "kvtest/replica_set_cache.h"
#include "session_test_support.h"
#include "wns_msgs.h"

namespace {

using session_test::SessionFixture;

class SessionCacheOps : public SessionFixture {
  protected:
    // Each call builds a new key from the cookie text and leaves it in keys_, so the returned
    // pointer stays valid until the fixture goes and callers must not free it. A cookie that
    // cannot be read fails the status check, yet a key is still returned.
    KXLocalCacheKey* keyOf(const std::string& cookie) {
        keys_.push_back(std::make_unique<KXLocalCacheKey>("default"));
        unsigned long st = 0;
        keys_.back()->initKeyFromCookie(cookie.c_str(), &st);
        EXPECT_EQ(st, 0u);
        return keys_.back().get();
    }
    // The administrator's session with a switched user in front of it,
    // held; its cookie.
    KXCredsCacheEntry* switched(std::string* cookie) {
        *cookie = addSession(4, 1);
        unsigned long st = 0;
        KXCredsCacheEntry* admin = cache_entry_lookup(keyOf(*cookie), KXCache::EXTEND_NONE, &st);
        EXPECT_NE(admin, nullptr);
        // Starts as an empty entry; after the switch it is the held one that the tests pass to
        // cache_entry_delete or cache_entry_delete_total, so it is not deleted here.
        auto* user = new KXCredsCacheEntry();
        cache_entry_switch(admin, user, &st);
        EXPECT_EQ(st, 0u);
        EXPECT_TRUE(user->getIsImpersonated());
        return user;
    }
    // True for an entry that is found and not impersonated: a switched user still in front counts
    // as absent. The flag is read before the release because the entry is no longer held
    // afterwards.
    bool present(const std::string& cookie) {
        unsigned long st = 0;
        KXCredsCacheEntry* e = cache_entry_lookup(keyOf(cookie), KXCache::EXTEND_NONE, &st);
        if (e == nullptr) return false;
        const bool impersonated = e->getIsImpersonated() != 0;
        cache_entry_release(e, nullptr, &st);
        return !impersonated;
    }
    // Owning pointers rather than key objects, so that growth of the vector does not move keys
    // whose addresses were already handed out.
    std::vector<std::unique_ptr<KXLocalCacheKey>> keys_;
};

TEST_F(SessionCacheOps, DeletingASwitchedUserLeavesTheAdministratorLoggedIn) {
    std::string cookie;
    KXCredsCacheEntry* user = switched(&cookie);
    KXCacheKey* handedBack = nullptr;
    // Starts at 1, so the zero check passes only if the call writes its status.
    unsigned long st = 1;
    cache_entry_delete(user, 4, &handedBack, &st);
    EXPECT_EQ(st, 0u);
    free_session_id(&handedBack);
    EXPECT_TRUE(present(cookie));  // the administrator's own entry again
}

TEST_F(SessionCacheOps, DeletingTotallyEndsBoth) {
    std::string cookie;
    KXCredsCacheEntry* user = switched(&cookie);
    unsigned long st = 1;
    cache_entry_delete_total(user, 4, &st);
    EXPECT_EQ(st, 0u);
    // A status of its own, preset to 1, shows that a miss writes 0 and does not just leave the
    // variable alone.
    unsigned long lookup = 1;
    EXPECT_EQ(cache_entry_lookup(keyOf(cookie), KXCache::EXTEND_NONE, &lookup), nullptr);
    EXPECT_EQ(lookup, 0u);  // not found is no error
}

TEST_F(SessionCacheOps, FailuresBecomeTemporarilyUnavailable) {
    unsigned long st = 0;
    kvtest::ReplicaSetCache remote("default");
    authn_cache_use(&remote, true);
    EXPECT_EQ(authn_cache_get_key("no-such-set", &st), nullptr);
    EXPECT_EQ(st, QNFNS1065E);  // passed through unchanged
    KXCredsCacheEntry entry;
    // This entry was never added to the cache, so reactivating it fails. Unlike the unknown set
    // name above, the failure comes back as QNFNS1201E.
    cache_entry_reactivate(&entry, &st);
    EXPECT_EQ(st, QNFNS1201E);
    kxcfg.reauthentication_reauth_for_inactive = 1;
    KXLocalCacheKey key("default");
    authn_cache_revert_inactivity_time(&key, &st);
    EXPECT_EQ(st, QNFNS1201E);  // the distributed cache has no inactivity timer of its own
    authn_cache_use(nullptr, false);
    cache_entry_release(&entry, nullptr, &st);
    EXPECT_EQ(st, QNFNS1201E);  // no cache at all
}

// A distributed cache holding one session: the proxy judges its inactivity.
class OneSessionCache : public kvtest::ReplicaSetCache {
  public:
    OneSessionCache() : ReplicaSetCache("default") {}
    // Answers every key with the same entry, so the look-ups below always hit and an uninitialised
    // key will do. The entry is a member and lives as long as the cache object: callers must not
    // delete it.
    void findEntry(KXCacheKey*, ExtendTimer, KXCacheEntry** entry, unsigned long* status) override {
        *entry = &session;
        *status = 0;
    }
    KXCredsCacheEntry session;
};

TEST_F(SessionCacheOps, DistributedSessionsInactivityIsJudgedByTheProxy) {
    OneSessionCache remote;
    authn_cache_use(&remote, true);
    kxcfg.reauthentication_reauth_for_inactive = 1;
    remote.session.setInactivityTimeout(600, true);
    // Read once, so that all rows count from the same moment. The tightest row is 30 seconds old
    // against an interval of 60, which leaves 30 seconds for a slow run.
    const long now = static_cast<long>(std::time(nullptr));
    struct Case {
        const char* name;
        long lastAccess;
        int updateInterval;
        KXCache::ExtendTimer extend;
        bool inactive;
        bool written;
    };
    const Case cases[] = {
        {"inactive too long", now - 700, 60, KXCache::REFRESH_INACTIVITY, true, false},
        {"recent: not written yet", now - 30, 60, KXCache::REFRESH_INACTIVITY, false, false},
        {"older than the interval: written", now - 120, 60, KXCache::REFRESH_INACTIVITY, false, true},
        {"a look-up that extends nothing writes nothing", now - 120, 60, KXCache::EXTEND_NONE, false, false},
        {"interval 0 counts as 1", now - 5, 0, KXCache::REFRESH_INACTIVITY, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one entry, so the flag set by the first row has to be cleared before the
        // next.
        remote.session.setIsInactive(0);
        remote.session.setLastAccessTime(c.lastAccess);
        kxcfg.session_vuruz_last_access_update_interval = c.updateInterval;
        KXLocalCacheKey key("default");
        unsigned long st = 1;
        EXPECT_EQ(cache_entry_lookup(&key, c.extend, &st), &remote.session);
        EXPECT_EQ(st, 0u);
        EXPECT_EQ(remote.session.getIsInactive() != 0, c.inactive);
        // A write shows as a changed last access time. With a limit of 600, an age of 700 sets the
        // flag and leaves the time alone; an age of 120 is within the limit but past the interval
        // of 60, so the time moves.
        EXPECT_EQ(static_cast<long>(remote.session.getLastAccessTime()) != c.lastAccess, c.written);
    }
    authn_cache_use(nullptr, false);
}

}  // namespace
