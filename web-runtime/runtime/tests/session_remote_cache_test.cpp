// The remote session cache against the stand-in session management server:
// what reaches the server and what does not, cookies and keys, broadcasts,
// out-of-date answers, the session limit, impersonation levels, restarts
// and flushes, and the remote cookie's format.
#include <cstring>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dvvuruz/dv_vuruz.h"
#include "dvweb/session/KXRemoteCacheMgmtData.h"
#include "session_remote_support.h"
#include "wds_msgs.h"
#include "wns_msgs.h"
#include "wsi_msgs.h"
#include "zfc/ZArrayList.h"

namespace {

using namespace remotetest;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs a KXRemoteCache, a_, and in some tests a second one, b_, against the server in world_, and
// counts the requests that arrive there. login creates a session and returns its cookie, find
// turns a cookie into a held entry, and release lets go of it and returns a new cookie if the
// cache hands one out. The cookies made here are "1_" and an external id whose first 52 characters
// are the internal id, by which the tests look up the session at the server. Counts cover the
// whole test, so a test clears the log or notes the count before the step it measures.
class RemoteCacheTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setUpRemote();
        capture_ = &kvtest::MessageCapture::get();
        // Set before the server and the caches start, and put back in TearDown once they are gone,
        // so none of them sees the timing change while it runs.
        dvwsoap_timing::setForTests(100, 100);
        world_ = std::make_unique<RemoteWorld>();
        ASSERT_TRUE(world_->server->started());
        a_ = world_->cache("proxy-a");
        ASSERT_NE(a_, nullptr);
    }
    void TearDown() override {
        // The caches go first, as they still talk to the server that world_ owns. b_ is null in
        // most tests, and resetting it then does nothing.
        a_.reset();
        b_.reset();
        world_.reset();
        dvwsoap_timing::setForTests(0, 0);
    }

    // A session made at the cache, written to the server; its cookie.
    std::string login(KXRemoteCache* cache, const char* user, const char* color = "red") {
        unsigned long status = 0;
        std::unique_ptr<KXCacheKey> key(cache->getNewKey("default", &status));
        EXPECT_EQ(status, 0u);
        // Type 2 with no bytes generates a new identifier. The remote key refuses other types,
        // such as 4.
        key->initKey(2, nullptr, 0, &status);
        key->setCacheIndex(1);
        auto* entry = new RemoteEntry();
        entry->setOwner(user);
        entry->setColor(color);
        cache->addEntry(key.get(), entry, 0, &status);
        EXPECT_EQ(status, 0u);
        // The policy call may write through its argument, so it gets a copy and entry stays usable
        // for the release.
        KXCacheEntry* held = entry;
        cache->maintainSessionPolicy(&held, &status);
        EXPECT_EQ(status, 0u);
        KXCacheKey* fresh = nullptr;
        cache->unlockEntry(entry, &fresh, &status);
        EXPECT_EQ(status, 0u);
        std::string cookie;
        // No key comes back when the browser's cookie is already current; the result is then the
        // empty string.
        if (fresh != nullptr) {
            ZUTF8String_7_0_0 text;
            fresh->getCookieFromKey(&text);
            cookie = text.getChars();
        }
        delete fresh;
        return cookie;
    }

    // The held entry of a cookie, or NULL with the status.
    RemoteEntry* find(KXRemoteCache* cache, const std::string& cookie, unsigned long* status,
                      std::unique_ptr<KXCacheKey>* keyOut = nullptr) {
        std::unique_ptr<KXCacheKey> key(cache->getNewKey("default", status));
        if (key == nullptr) return nullptr;
        key->initKeyFromCookie(cookie.c_str(), status);
        // A cookie that can't be read ends here with the key's own status, and the cache is not
        // asked.
        if (*status != 0) return nullptr;
        KXCacheEntry* entry = nullptr;
        cache->findEntry(key.get(), KXCache::EXTEND_BOTH, &entry, status);
        // Without keyOut the key is freed on return. The held entry doesn't need it, since its
        // record has a key of its own.
        if (keyOut != nullptr) *keyOut = std::move(key);
        return static_cast<RemoteEntry*>(entry);
    }

    // An empty result means that the cookie last handed out still stands. expected is for releases
    // whose write the server turns down, where the hold ends all the same.
    std::string release(KXRemoteCache* cache, KXCacheEntry* entry, unsigned long expected = 0) {
        KXCacheKey* fresh = nullptr;
        unsigned long status = 0;
        cache->unlockEntry(entry, &fresh, &status);
        EXPECT_EQ(status, expected);
        std::string cookie;
        if (fresh != nullptr) {
            ZUTF8String_7_0_0 text;
            fresh->getCookieFromKey(&text);
            cookie = text.getChars();
        }
        delete fresh;
        return cookie;
    }

    // Skips the two characters "1_", so it works for cookies with a partition of one digit.
    static std::string internalOf(const std::string& cookie) { return cookie.substr(2, 52); }

    // Every operation the server was asked for but the broadcasts and pings.
    int sessionCalls() {
        int n = 0;
        for (const char* op : {"createSession", "getSession", "changeSession", "terminateSession", "idleTimeout"})
            n += world_->server->count(op);
        return n;
    }

    kvtest::MessageCapture* capture_ = nullptr;
    std::unique_ptr<RemoteWorld> world_;
    // Declared after world_, so that they are destroyed before the server even if TearDown has not
    // reset them.
    std::unique_ptr<KXRemoteCache> a_, b_;
};

TEST_F(RemoteCacheTest, ACurrentFrontCopyIsFoundAndReleasedWithoutTheServer) {
    const std::string cookie = login(a_.get(), "alice");
    ASSERT_EQ(cookie.size(), 2u + 90u);
    EXPECT_EQ(cookie.substr(0, 2), "1_");
    EXPECT_EQ(world_->server->count("createSession"), 1);
    // Clears login's createSession from the log, so that the zero below speaks of the finds and
    // releases alone.
    ASSERT_TRUE(world_->server->resetLog());
    for (int i = 0; i < 5; ++i) {
        unsigned long status = 0;
        RemoteEntry* entry = find(a_.get(), cookie, &status);
        ASSERT_EQ(status, 0u);
        ASSERT_NE(entry, nullptr);
        EXPECT_STREQ(entry->color.getChars(), "red");
        // Nothing was changed and the cookie carries the current version, so there is neither a
        // write nor a new cookie.
        EXPECT_EQ(release(a_.get(), entry), "");
    }
    EXPECT_EQ(sessionCalls(), 0);
}

TEST_F(RemoteCacheTest, AReleaseSendsOnlyTheChangedItems) {
    const std::string cookie = login(a_.get(), "alice");
    unsigned long status = 0;
    RemoteEntry* entry = find(a_.get(), cookie, &status);
    ASSERT_NE(entry, nullptr);
    entry->setColor("green");
    const std::string renewed = release(a_.get(), entry);
    const auto changes = world_->server->requests("changeSession");
    ASSERT_EQ(changes.size(), 1u);
    // One "data" parameter stands for one item sent. The entry has an owner and a color, and just
    // the color was set since login.
    EXPECT_EQ(std::count(changes[0].parameters.begin(), changes[0].parameters.end(), "data"), 1);
    EXPECT_THAT(changes[0].body, HasSubstr(kColorClass));
    EXPECT_THAT(changes[0].body, Not(HasSubstr(kOwnerClass)));
    // The server's items are looked up by class and name joined with a tab.
    EXPECT_EQ(world_->server->session(internalOf(cookie))[std::string(kColorClass) + "\ttest"], "green");
    // The new version goes out in a new cookie of the same session.
    ASSERT_FALSE(renewed.empty());
    EXPECT_NE(renewed, cookie);
    EXPECT_EQ(internalOf(renewed), internalOf(cookie));
}

TEST_F(RemoteCacheTest, AnOldCookieGetsTheCurrentOneAtTheNextRelease) {
    const std::string first = login(a_.get(), "alice");
    unsigned long status = 0;
    RemoteEntry* entry = find(a_.get(), first, &status);
    entry->setColor("green");
    const std::string second = release(a_.get(), entry);
    ASSERT_FALSE(second.empty());
    ASSERT_TRUE(world_->server->resetLog());
    entry = find(a_.get(), first, &status);
    ASSERT_EQ(status, 0u);
    ASSERT_NE(entry, nullptr);
    // The first cookie names the version before the change, while a's copy is already at the next
    // one. The release hands out the same cookie as before, made without asking the server.
    EXPECT_EQ(release(a_.get(), entry), second);
    EXPECT_EQ(sessionCalls(), 0);
}

TEST_F(RemoteCacheTest, ACookieSignedWithAnOlderServerKeyIsRegenerated) {
    const std::string cookie = login(a_.get(), "alice");
    ASSERT_TRUE(world_->server->newKey());
    unsigned long ignored = 0;
    dv_vuruz_rs_t rs = a_->getRsHandle("default", &ignored);
    // The client library learns of the new key in its own time. The test polls until the library
    // itself reports the cookie's signature as old; a find before that could still take the cookie
    // as current.
    ASSERT_TRUE(eventually([&] {
        char fresh[97];
        std::string internal = internalOf(cookie);
        if (dv_vuruz_generate_session_id(rs, internal.c_str(), 0, fresh) != 0) return false;
        int old = 0;
        return dv_vuruz_validate_session_id(rs, cookie.c_str() + 2, 1, nullptr, nullptr, &old) == 0 && old == 1;
    }));
    unsigned long status = 0;
    RemoteEntry* entry = find(a_.get(), cookie, &status);
    ASSERT_EQ(status, 0u);
    const std::string regenerated = release(a_.get(), entry);
    ASSERT_FALSE(regenerated.empty());
    EXPECT_NE(regenerated, cookie);
    // Starts at 1, so the 0 expected below must have been written by the validation.
    int old = 1;
    EXPECT_EQ(dv_vuruz_validate_session_id(rs, regenerated.c_str() + 2, 1, nullptr, nullptr, &old), 0u);
    EXPECT_EQ(old, 0);
}

TEST_F(RemoteCacheTest, BroadcastsOneVersionAheadAreAppliedAndFurtherOnesMarkStale) {
    b_ = world_->cache("proxy-b");
    ASSERT_NE(b_, nullptr);
    const std::string cookie = login(a_.get(), "alice");
    unsigned long status = 0;
    RemoteEntry* atB = find(b_.get(), cookie, &status);
    ASSERT_NE(atB, nullptr);
    release(b_.get(), atB);
    // B had no copy of the session, so its first find had to read it. The count of 1 is the base
    // for the checks that follow.
    EXPECT_EQ(world_->server->count("getSession"), 1);

    // A changes the session: B's copy takes the change from the broadcast.
    RemoteEntry* atA = find(a_.get(), cookie, &status);
    atA->setColor("green");
    const std::string v1 = release(a_.get(), atA);
    // Found by the old cookie, which makes no read.
    ASSERT_TRUE(eventually([&] {
        // Each try releases what it found, so no hold outlasts a poll while the broadcast is still
        // on its way.
        unsigned long st = 0;
        RemoteEntry* e = find(b_.get(), cookie, &st);
        const bool changed = e != nullptr && std::string(e->color.getChars()) == "green";
        if (e != nullptr) release(b_.get(), e);
        return changed;
    }));
    EXPECT_EQ(world_->server->count("getSession"), 1);

    // A broadcast two versions ahead is not applied: the next find reads.
    dv_vuruz_data_t nothing{0, nullptr};
    // B's copy is at version 1 and depth 1. Version 3 skips version 2, whose change B has not
    // seen, so applying it would lose that change. The copy is marked stale instead, and the next
    // find raises the count from 1 to 2.
    b_->changedSessionCb("default", internalOf(cookie).c_str(), &nothing, 3, 1);
    atB = find(b_.get(), v1, &status);
    ASSERT_NE(atB, nullptr);
    release(b_.get(), atB);
    EXPECT_EQ(world_->server->count("getSession"), 2);
    // One of another depth, neither.
    b_->changedSessionCb("default", internalOf(cookie).c_str(), &nothing, 2, 2);
    // Version 2 would be the next one after 1, so it is the depth of 2 against the copy's 1 that
    // makes B read a third time.
    atB = find(b_.get(), v1, &status);
    release(b_.get(), atB);
    EXPECT_EQ(world_->server->count("getSession"), 3);
    // One at the current version changes nothing.
    b_->changedSessionCb("default", internalOf(cookie).c_str(), &nothing, 1, 1);
    // The copy already has version 1, so it remains current and the count stays at 3.
    atB = find(b_.get(), v1, &status);
    release(b_.get(), atB);
    EXPECT_EQ(world_->server->count("getSession"), 3);
}

TEST_F(RemoteCacheTest, AnOutOfDateAnswerIsSuccessOnlyWhenTheServersCopyIsTheSame) {
    const std::string cookie = login(a_.get(), "alice", "red");
    struct Case {
        const char* name;
        const char* color;  // set (and marked changed) locally
        const char* lastAccess;
        unsigned long status;
    };
    const Case table[] = {
        {"the same value", "red", nullptr, 0},
        {"the same, but a last access of its own", "red", "0x1234", 0},
        {"another value", "blue", nullptr, WMPSI0309W},
        // A local text that the server's begins with is another value.
        {"a prefix of the server's value", "re", nullptr, WMPSI0309W},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        unsigned long status = 0;
        RemoteEntry* entry = find(a_.get(), cookie, &status);
        ASSERT_NE(entry, nullptr);
        // Setting the color marks it as changed even when the value is the same, so each case has
        // something for its release to send.
        entry->setColor(c.color);
        if (c.lastAccess != nullptr) entry->setLastAccess(c.lastAccess);
        // Gives the out-of-date answer to the change, so the conflict needs no second cache to
        // provoke it.
        ASSERT_TRUE(world_->server->inject("changeSession", "result=0x38c58135"));
        // On that answer the local items are compared with the server's. "red" against "red" ends
        // with 0, even with a last access of its own, while "blue" or "re" gives WMPSI0309W.
        release(a_.get(), entry, c.status);
        auto* record = static_cast<KXRemoteCacheMgmtData*>(entry->getCacheMgmtData());
        (void)record;
        if (c.status == 0) {
            // Marked stale: the next find reads the server's copy.
            const int reads = world_->server->count("getSession");
            entry = find(a_.get(), cookie, &status);
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(world_->server->count("getSession"), reads + 1);
            EXPECT_STREQ(entry->color.getChars(), "red");
            release(a_.get(), entry);
        } else {
            // The change stays marked: the next release sends it again.
            entry = find(a_.get(), cookie, &status);
            ASSERT_NE(entry, nullptr);
            // Back to the server's value, and released with no injected answer, so that the next
            // case starts from "red" again.
            entry->setColor("red");
            release(a_.get(), entry);
        }
    }
}

TEST_F(RemoteCacheTest, ALoginOverTheLimitIsRefusedAndNothingIsSentUntilThePolicyRunsAgain) {
    // Like login, but with a limit of one session, and it stops before the policy runs: the entry
    // comes back held and the test makes the policy call itself.
    auto make = [&](const char* user) {
        unsigned long status = 0;
        std::unique_ptr<KXCacheKey> key(a_->getNewKey("default", &status));
        key->initKey(2, nullptr, 0, &status);
        key->setCacheIndex(1);
        auto* entry = new RemoteEntry();
        entry->setOwner(user);
        entry->hasPolicy = true;
        entry->policy = 1;
        a_->addEntry(key.get(), entry, 0, &status);
        return entry;
    };
    RemoteEntry* first = make("alice");
    KXCacheEntry* held = first;
    unsigned long status = 0;
    a_->maintainSessionPolicy(&held, &status);
    ASSERT_EQ(status, 0u);
    release(a_.get(), first);

    unsigned long made = 0;
    RemoteEntry* second = make("alice");
    // Cloned while the entry is held. The refused session gets no cookie here, so this key is how
    // the test finds it again after the release.
    std::unique_ptr<KXCacheKey> keyOfSecond(static_cast<KXRemoteCacheMgmtData*>(second->getCacheMgmtData())
                                                ->getKey()
                                                ->cloneKey());
    held = second;
    a_->maintainSessionPolicy(&held, &status);
    EXPECT_EQ(status, QNFNS1055E);
    ASSERT_EQ(held, second);
    second->setColor("blue");
    // The color was changed, which would otherwise cause a write. An equal count after the release
    // shows that nothing is sent for a session the server never accepted.
    const int calls = sessionCalls();
    release(a_.get(), second);
    EXPECT_EQ(sessionCalls(), calls);
    EXPECT_EQ(world_->server->sessions().size(), 1u);

    // Once the first session is gone, the policy runs again and creates it.
    KXCacheEntry* again = nullptr;
    // The refused entry is still in the front cache, so the same object comes back and the policy
    // can be tried on it once more.
    a_->findEntry(keyOfSecond.get(), KXCache::EXTEND_NONE, &again, &status);
    ASSERT_EQ(again, second);
    // The server has a single session at this point, so the first in the map is the one that fills
    // the limit.
    const std::string firstId = world_->server->sessions().begin()->first;
    // Ended through the client library and not through the cache, which frees the one place at the
    // server.
    ASSERT_EQ(dv_vuruz_terminate_session(a_->getRsHandle("default", &made), firstId.c_str(), 0, 0,
                                         DV_VURUZ_REASON_USER_LOGOUT, nullptr, nullptr),
              0u);
    a_->maintainSessionPolicy(&again, &status);
    EXPECT_EQ(status, 0u);
    release(a_.get(), again);
    EXPECT_EQ(world_->server->sessions().size(), 1u);
    // One session as before, but under another id: the second was created after the first had
    // gone.
    EXPECT_EQ(world_->server->sessions().count(firstId), 0u);
}

TEST_F(RemoteCacheTest, AnImpersonationLevelIsPushedAndPopped) {
    const std::string cookie = login(a_.get(), "alice", "red");
    unsigned long status = 0;
    RemoteEntry* entry = find(a_.get(), cookie, &status);
    auto* other = new RemoteEntry();
    other->setOwner("bob");
    other->setColor("black");
    a_->pushEntry(entry, other, &status);
    ASSERT_EQ(status, 0u);
    // The server's text for the session has the depth between tabs: 2 after the push, and 1 again
    // after the pop.
    EXPECT_THAT(world_->server->sessions()[internalOf(cookie)], HasSubstr("\t2\t"));
    // A second push at depth 2 is refused, the offered entry deleted.
    a_->pushEntry(other, new RemoteEntry(), &status);
    EXPECT_EQ(status, QNFNS1051E);
    KXCacheEntry* restored = nullptr;
    a_->popEntry(other, &restored, &status);
    ASSERT_EQ(status, 0u);
    ASSERT_NE(restored, nullptr);
    // Checked by value and not by address, so the test doesn't depend on getting back the very
    // object that was pushed under.
    EXPECT_STREQ(static_cast<RemoteEntry*>(restored)->color.getChars(), "red");
    EXPECT_EQ(restored->getIsImpersonated(), 0u);
    EXPECT_THAT(world_->server->sessions()[internalOf(cookie)], HasSubstr("\t1\t"));
    // A pop at depth 1 is refused.
    a_->popEntry(restored, nullptr, &status);
    // The refusal leaves the entry held, so it is still released below.
    EXPECT_EQ(status, QNFNS1051E);
    release(a_.get(), restored);
}

TEST_F(RemoteCacheTest, AServerRestartDropsEveryFrontCopyWithoutAServerCall) {
    login(a_.get(), "alice");
    login(a_.get(), "bob");
    // login files its sessions under index 1, so core 1 has both copies.
    ASSERT_EQ(ses_cache_entry_count(a_->partitions().getCore(1)), 2u);
    ASSERT_TRUE(world_->server->resetLog());
    // Sends warnings to the capture, from which the text of QNFNS1072W is read at the end.
    capture_->route({"WARNING"});
    ASSERT_TRUE(world_->server->restart());
    // The cache notices the restart on its own, with no call from the test, so the count is polled
    // until it reaches 0.
    ASSERT_TRUE(eventually([&] { return ses_cache_entry_count(a_->partitions().getCore(1)) == 0; }));
    // The copies are just dropped, without a terminateSession for each.
    EXPECT_EQ(sessionCalls(), 0);
    EXPECT_THAT(capture_->textOf(QNFNS1072W), HasSubstr("replica-set 'default' was cleared"));
}

TEST_F(RemoteCacheTest, FlushingTheLocalCacheTellsTheServer) {
    const std::string current = login(a_.get(), "alice");
    const std::string stale = login(a_.get(), "bob");
    b_ = world_->cache("proxy-b");
    // The second copy is marked stale by a broadcast two versions ahead.
    dv_vuruz_data_t nothing{0, nullptr};
    // A new session is at version 0, so version 5 can't be the next change and bob's copy goes
    // stale.
    a_->changedSessionCb("default", internalOf(stale).c_str(), &nothing, 5, 1);
    ASSERT_TRUE(world_->server->resetLog());
    unsigned long status = 0;
    a_->flushLocalCache(&status);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(ses_cache_entry_count(a_->partitions().getCore(1)), 0u);
    // The flush treats the copies by their state: the current one is ended at the server with
    // terminateSession, the stale one is reported with idleTimeout.
    const auto ended = world_->server->requests("terminateSession");
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_THAT(ended[0].body, HasSubstr(internalOf(current)));
    // The report may reach the server after the flush has returned, so it is waited for, while the
    // terminateSession above is there at once.
    ASSERT_TRUE(eventually([&] { return world_->server->count("idleTimeout") == 1; }));
    EXPECT_THAT(world_->server->requests("idleTimeout")[0].body, HasSubstr(internalOf(stale)));
}

TEST_F(RemoteCacheTest, AJoinFailureRefusesTheCache) {
    // "default" can be joined and "missing" cannot; a single failed join is enough to refuse the
    // whole cache.
    KXRemoteCacheConfig config = world_->config("proxy-c", {"default", "missing"});
    unsigned long status = 0;
    capture_->clear();
    std::unique_ptr<KXRemoteCache> cache(KXRemoteCache::makeRemoteCache(&config, &status));
    EXPECT_EQ(cache, nullptr);
    EXPECT_EQ(status, QNFNS1050E);
    EXPECT_THAT(capture_->textOf(QNFNS1058E), HasSubstr("Unable to join the replica set 'missing' (error code 0x38c58132)"));
    const std::vector<unsigned long> codes = capture_->codes();
    // QNFNS1058E names the set that failed, and the general QNFNS1050E must appear just once
    // beside it.
    EXPECT_EQ(std::count(codes.begin(), codes.end(), QNFNS1050E), 1);
}

TEST_F(RemoteCacheTest, AReadSessionOfAnotherDepthIsRefused) {
    const std::string cookie = login(a_.get(), "alice");
    // A second cache is needed because a_ has a front copy and would not read from the server.
    b_ = world_->cache("proxy-b");
    // The answer is well formed but gives a depth of 3, while the cache goes no deeper than 2: a
    // push at depth 2 is refused.
    ASSERT_TRUE(world_->server->inject(
        "getSession", "returnxml=" + kvtest::VuruzServer::encode("<ns:result>952467756</ns:result><ns:version>0</"
                                                                 "ns:version><ns:stackDepth>3</ns:stackDepth>")));
    unsigned long status = 0;
    EXPECT_EQ(find(b_.get(), cookie, &status), nullptr);
    EXPECT_EQ(status, QNFNS1051E);
    // A session the server does not have is not found.
    EXPECT_EQ(find(b_.get(), "1_" + std::string(cookie.substr(2, 51)) + "X" + cookie.substr(54), &status), nullptr);
    // The altered cookie differs in one character: 51 of the internal id are kept, the 52nd
    // becomes X, and the rest follows from position 54.
    EXPECT_EQ(status, QNFNS1052W);
}

TEST_F(RemoteCacheTest, RemoteCookieValues) {
    const std::string cookie = login(a_.get(), "alice");
    unsigned long status = 0;
    dv_vuruz_rs_t rs = a_->getRsHandle("default", &status);
    // What is left after "1_" has 90 characters, the length from which the cases below build
    // theirs.
    const std::string external = cookie.substr(2);
    struct Case {
        const char* name;
        std::string text;
        unsigned long status;
        int partition;
        bool local;
    };
    // The length after the partition decides: up to 54 characters make a local key, 55 are
    // refused, 90 with separators in place are an external id, and 97 are too many. The last two
    // cases have fitting lengths but shifted separators. A leading number alone is enough for a
    // partition, as with 7; without one the cookie is refused.
    const Case table[] = {
        {"partition and external id", "1_" + external, 0, 1, false},
        {"partition and 54 characters", "0_" + std::string(54, 'x'), 0, 0, true},
        {"55 characters", "0_" + std::string(55, 'x'), QNFNS1054E, -1, true},
        {"a number without a separator", "7" + std::string(20, 'x'), 0, 7, true},
        {"no number", "abc_" + external, QNFNS1054E, -1, true},
        {"an external id of 97", "1_" + external + std::string(7, 'x'), QNFNS1054E, -1, true},
        {"first separator too far", "1_" + std::string(3, 'x') + external, QNFDS0315W, -1, true},
        {"separators too far apart", "1_" + external.substr(0, 53) + "x" + external.substr(53), QNFDS0315W, -1, true},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        capture_->clear();
        KXRemoteCacheKey key("default", rs);
        key.initKeyFromCookie(c.text.c_str(), &status);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(key.getCacheIndex(), c.partition);
        EXPECT_EQ(key.isLocalKey(), c.local);
        const std::vector<unsigned long> codes = capture_->codes();
        // Each refusal logs QNFNS1054E once, including the two cases that return QNFDS0315W.
        if (c.status != 0) { EXPECT_EQ(std::count(codes.begin(), codes.end(), QNFNS1054E), 1); }
    }
    KXRemoteCacheKey key("default", rs);
    key.initKeyFromCookie(cookie.c_str(), &status);
    EXPECT_EQ(std::string(key.getQLVInternalId()), internalOf(cookie));
    EXPECT_EQ(key.getVersion(), 0u);
    ZUTF8String_7_0_0 text;
    key.getCookieFromKey(&text);
    EXPECT_EQ(std::string(text.getChars()), cookie);
    // Without a version the cookie is shorter: the partition and the 52 characters of the internal
    // id, with nothing after them.
    key.updateVersion(KXRemoteCacheKey::NO_VERSION, &status);
    key.getCookieFromKey(&text);
    EXPECT_EQ(std::string(text.getChars()), "1_" + internalOf(cookie));
    // Keys of one session are equal whatever their versions.
    KXRemoteCacheKey other("default", rs);
    other.initKeyFromCookie(cookie.c_str(), &status);
    // key has no version now and other has 4, so the comparison below can't rest on equal
    // versions.
    other.updateVersion(4, &status);
    EXPECT_TRUE(key.equals(other));
    // New ids, and the sole key type.
    KXRemoteCacheKey fresh("default", rs);
    fresh.initKey(2, nullptr, 0, &status);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(std::strlen(fresh.getQLVInternalId()), 52u);
    EXPECT_EQ(fresh.getQLVInternalId()[51], '=');
    fresh.initKey(4, nullptr, 0, &status);
    EXPECT_EQ(status, QNFNS1054E);
}

TEST_F(RemoteCacheTest, KeyTimesAndUnsupportedOperations) {
    // The result is twice the smaller of the two times, leaving out a zero: 2 times 600 is 1200,
    // and with no inactivity time-out 2 times 3600 is 7200. With both at zero it is 120.
    EXPECT_EQ(KXRemoteCache::keyTime(3600, 600), 1200);
    EXPECT_EQ(KXRemoteCache::keyTime(3600, 0), 7200);
    EXPECT_EQ(KXRemoteCache::keyTime(0, 0), 120);
    EXPECT_EQ(KXRemoteCache::keyTime(600, 3600), 1200);
    ZArrayList_7_0_0 list;
    unsigned long status = 0;
    a_->getSessionList("alice", &list, &status);
    // The same status that the local cache gives when it tracks no owners.
    EXPECT_EQ(status, QNFNS1053E);
    // A key belongs to a replica set, so a name the cache was not configured with gives null and
    // QNFNS1065E. The find helper above checks for this null.
    EXPECT_EQ(a_->getNewKey("unknown", &status), nullptr);
    EXPECT_EQ(status, QNFNS1065E);
}

}  // namespace
