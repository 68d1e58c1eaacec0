// A session cache of "max-entries" 64 under ten times as many sessions, made
// and ended through the calls the login page, the login and the logout
// make, while requests on other threads hold some sessions shared: each
// named cache holds no more than its limit beside the sessions held at the
// moment, and an ended session (displaced, logged out, timed out) leaves
// nothing behind, so a second round of as many sessions leaves the memory
// in use where the first one left it.
#include <gtest/gtest.h>
#include <malloc.h>

#include <array>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "authn/authn_cache.h"
#include "authn/authn_creds.h"
#include "authn/authn_sess.h"
#include "authn/authn_type.h"
#include "authn/login_responses.h"
#include "authn/request_caching.h"
#include "authn/session_id.h"
#include "authn/session_login.h"
#include "credscache/KXCookieJar.h"
#include "credscache/KXCredsCacheEntry.h"
#include "credscache/KXJunctionSessionInfo.h"
#include "dvweb/BufferInStream.h"
#include "dvweb/session/KXLocalCacheKey.h"
#include "dvweb/session/ses_cache.h"
#include "dvweb/session/session_blocks.h"
#include "http/filters/ClientOutputInfo.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/server/h_s_t.h"
#include "kvtest/authn_store.h"
#include "server/config/kx_config.h"
#include "session_fakes.h"
#include "wwa_msgs.h"

namespace {

using session_test::connector;
using session_test::make_local_cache;
using session_test::shipped_session_settings;
using session_test::TestConnector;

constexpr unsigned kMaxEntries = 64;
constexpr int kUnauthCache = 0;
constexpr int kAuthCache = 1;
constexpr creds_cache_destroy_reason_t kReasonLogout = 4;
constexpr int kUsers = 4;

long g_now = 1'700'000'000;
time_t testClock() {
    return static_cast<time_t>(g_now);
}

// A serving thread of the test, long-lived as the daemon's are. Its
// requests read their sessions: each holds its session shared and counts
// itself on the session's junction data and cookie jar, as the road does,
// until the thread is told to end them all.
class ServingThread {
  public:
    ServingThread() : thread_([this] { serve(); }) {}
    ~ServingThread() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    // Returns once the request holds its session (or found it gone).
    void start(KXCacheKey* key) {
        std::unique_lock<std::mutex> lock(mutex_);
        todo_.push_back(key);
        changed_.notify_all();
        changed_.wait(lock, [this] { return todo_.empty() && !busy_; });
    }
    void endAll() {
        std::unique_lock<std::mutex> lock(mutex_);
        end_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !end_; });
    }
    // Requests holding their session now.
    unsigned long holding() {
        std::lock_guard<std::mutex> lock(mutex_);
        return holding_;
    }

  private:
    struct Held {
        std::unique_ptr<KXCacheKey> key;
        KXCredsCacheEntry* entry = nullptr;
        KXJunctionSessionInfo::Reference junction;
        KXCookieJar::Reference jar;
    };
    static void finish(Held& r) {
        unsigned long st = 0;
        if (r.entry != nullptr) cache_entry_release(r.entry, nullptr, &st);
        // The road drops its counts after the session went back.
        r.junction.release();
        r.jar.release();
    }
    void serve() {
        std::vector<std::unique_ptr<Held>> held;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return quit_ || end_ || !todo_.empty(); });
            while (!todo_.empty()) {
                auto r = std::make_unique<Held>();
                // The caller waits meanwhile: its key is read here, and the
                // request's own copy is made and freed on this thread, as a
                // request's are.
                KXCacheKey* key = todo_.front();
                todo_.erase(todo_.begin());
                busy_ = true;
                lock.unlock();
                r->key.reset(key->cloneKey());
                bool shared = false;
                unsigned long st = 0;
                r->entry = cache_entry_lookup_shared(r->key.get(), KXCache::REFRESH_INACTIVITY, &shared, &st);
                if (r->entry != nullptr) {
                    r->entry->getJunctionSessInfo(r->junction);
                    r->entry->getCookieJar(r->jar);
                }
                lock.lock();
                if (r->entry != nullptr) ++holding_;
                held.push_back(std::move(r));
                busy_ = false;
                changed_.notify_all();
            }
            if (end_ || quit_) {
                lock.unlock();
                for (auto& r : held) finish(*r);
                held.clear();
                lock.lock();
                holding_ = 0;
                end_ = false;
                changed_.notify_all();
                if (quit_) return;
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<KXCacheKey*> todo_;
    bool busy_ = false;
    bool end_ = false;
    bool quit_ = false;
    unsigned long holding_ = 0;
    std::thread thread_;
};

class SessionCacheBound : public kvtest::AuthnStore {
  protected:
    void SetUp() override {
        AuthnStore::SetUp();
        for (int u = 0; u < kUsers; ++u) addUser(user(u), password(u));
        start();
        ASSERT_EQ(kvtest::initTable({}), 0u);
        ses_cache_set_clock(testClock);
        shipped_session_settings();
        kxcfg.server_request_max_cache = 8192;
        // No default time-outs: the sessions that time out here are given
        // their own, and the cache's clock is the test's.
        cache_.reset(make_local_cache(0, 0, 0, kMaxEntries));
        ASSERT_NE(cache_, nullptr);
        authn_cache_use(cache_.get(), false);
        KXLocalCacheKey::instanceKey_ = "";
        connector_ = connector(1, 1);
    }
    void TearDown() override {
        authn_cache_use(nullptr, false);
        cache_.reset();
        KXLocalCacheKey::instanceKey_ = "";
        kx_config_reset();
        ses_cache_set_clock(nullptr);
        AuthnStore::TearDown();
    }

    static std::string user(int u) { return "user" + std::to_string(u); }
    static std::string password(int u) { return "pw-" + std::to_string(u) + "-secret"; }

    unsigned long entries(int cacheIndex) {
        return ses_cache_entry_count(cache_->partitions().getCore(cacheIndex));
    }

    // A client without a session asks for a protected page: the login page
    // opens a session that keeps the request. Its key.
    KXCacheKey* loginPage() {
        auto h = std::make_unique<h_s_t>();
        h->connector = connector_.get();
        h->client_ident.client_address = "192.0.2.7";
        HTTPRequest request;
        EXPECT_EQ(request.url.buildUrl("/jct/page?x=1"), 0u);
        request.setMessageBody(new BufferInStream(static_cast<char*>(std::calloc(1, 1)), 0, true), true);
        HTTPResponse response{0};
        ClientOutputInfo info;
        KXCacheKey* key = nullptr;
        KXCredsCacheEntry* entry = nullptr;
        unsigned long status = QNFWA1063E;
        const int keep = send_login_response(h.get(), &request, &response, &info, &key, &entry,
                                             SESS_TYPE_COOKIE, AUTH_TYPE_FORMS, 0, &status);
        EXPECT_EQ(keep, 1);
        EXPECT_NE(entry, nullptr);
        if (entry != nullptr) {
            set_req_data(h.get(), entry, &request, 0);
            unsigned long st = 0;
            cache_entry_release(entry, nullptr, &st);
        }
        hfreeall(h.get());
        return key;
    }

    // The user logs in on the login page's session: the credential goes
    // into it, and the session moves to the logged-in cache under a new
    // identifier. The new key; the old one is freed.
    KXCacheKey* login(KXCacheKey* key, int u) {
        auto h = std::make_unique<h_s_t>();
        h->connector = connector_.get();
        h->client_ident.client_address = "192.0.2.7";
        unsigned long st = 0;
        KXCredsCacheEntry* entry = cache_entry_lookup(key, KXCache::REFRESH_INACTIVITY, &st);
        EXPECT_NE(entry, nullptr);
        if (entry == nullptr) {
            free_session_id(&key);
            hfreeall(h.get());
            return nullptr;
        }
        // The request kept across the login is taken, to be run again.
        delete entry->takeReqCacheRequest();
        azn_creds_h_t creds =
            get_user_pwd_cred(h.get(), user(u).c_str(), nullptr, password(u).c_str(), AUTH_TYPE_FORMS, 0, &st);
        EXPECT_EQ(st, 0u);
        HTTPRequest request;
        EXPECT_EQ(request.url.buildUrl("/jct/page?x=1"), 0u);
        azn_creds_h_t forRequest = set_creds(h.get(), &request, key, &entry, creds, user(u).c_str(),
                                             AUTH_TYPE_FORMS, AUTH_TYPE_FORMS, 0, nullptr, 0, &st);
        EXPECT_EQ(st, 0u);
        if (forRequest != 0) azn_creds_delete(&forRequest);
        KXCacheKey* renewed = authn_cache_get_key("default", &st);
        int kind = 0;
        key->getInternalId(&kind, nullptr, nullptr);
        renewed->initKey(kind, nullptr, 0, &st);
        renewed->setCacheIndex(kAuthCache);
        cache_entry_rename(entry, renewed, &st);
        EXPECT_EQ(st, 0u);
        cache_entry_release(entry, nullptr, &st);
        free_session_id(&key);
        hfreeall(h.get());
        return renewed;
    }

    void logout(KXCacheKey* key) {
        unsigned long st = 0;
        KXCredsCacheEntry* entry = cache_entry_lookup(key, KXCache::REFRESH_INACTIVITY, &st);
        if (entry != nullptr) cache_entry_delete_total(entry, kReasonLogout, &st);
    }

    // The session times out after `seconds` without a request.
    void idleTimeout(KXCacheKey* key, int seconds) {
        unsigned long st = 0;
        KXCredsCacheEntry* entry = cache_entry_lookup(key, KXCache::REFRESH_INACTIVITY, &st);
        ASSERT_NE(entry, nullptr);
        entry->setInactivityTimeout(seconds, true);
        cache_entry_set_inactivity_timeout(entry, &st);
        cache_entry_release(entry, nullptr, &st);
    }

    // The client comes back: NULL when its session is gone.
    bool present(KXCacheKey* key) {
        unsigned long st = 0;
        KXCredsCacheEntry* entry = cache_entry_lookup(key, KXCache::EXTEND_NONE, &st);
        if (entry == nullptr) return false;
        cache_entry_release(entry, nullptr, &st);
        return true;
    }

    // Ten times "max-entries" sessions: abandoned login pages, logins that
    // stay, logins that log out, logins that time out. Requests of other
    // threads hold some of the logged-in sessions meanwhile: a few for a
    // short while, one for most of the round (a slow download), so that it
    // becomes the least recently used session of its partition.
    void round() {
        constexpr int kSessions = 10 * static_cast<int>(kMaxEntries);
        constexpr int kIdleSeconds = 60;
        std::vector<KXCacheKey*> stay;
        std::vector<KXCacheKey*> idle;
        for (int i = 0; i < kSessions; ++i) {
            SCOPED_TRACE(i);
            KXCacheKey* key = loginPage();
            ASSERT_NE(key, nullptr);
            switch (i % 5) {
                case 0:
                case 4:  // the client never comes back
                    free_session_id(&key);
                    break;
                case 1:
                    key = login(key, i % kUsers);
                    ASSERT_NE(key, nullptr);
                    stay.push_back(key);
                    break;
                case 2:
                    key = login(key, i % kUsers);
                    ASSERT_NE(key, nullptr);
                    logout(key);
                    EXPECT_FALSE(present(key));
                    free_session_id(&key);
                    break;
                case 3:
                    key = login(key, i % kUsers);
                    ASSERT_NE(key, nullptr);
                    idleTimeout(key, kIdleSeconds);
                    idle.push_back(key);
                    break;
            }
            if (i % 32 == 31) {
                // Time passes; the clients whose sessions timed out come back.
                g_now += kIdleSeconds + 1;
                for (KXCacheKey*& k : idle) {
                    EXPECT_FALSE(present(k));
                    free_session_id(&k);
                }
                idle.clear();
                for (ServingThread& t : shortRequests_) t.endAll();
                for (std::size_t t = 0; t < shortRequests_.size() && t < stay.size(); ++t)
                    shortRequests_[t].start(stay[stay.size() - 1 - t]);
                if (i == 63) longRequest_.start(stay.back());
                if (i == kSessions - 65) longRequest_.endAll();
            }
            unsigned long held = longRequest_.holding();
            for (ServingThread& t : shortRequests_) held += t.holding();
            // Requests of unauthenticated sessions run on this thread alone.
            ASSERT_LE(entries(kUnauthCache), kMaxEntries);
            ASSERT_LE(entries(kAuthCache), kMaxEntries + held) << "with " << held << " held";
        }
        for (ServingThread& t : shortRequests_) t.endAll();
        longRequest_.endAll();
        for (KXCacheKey*& k : idle) free_session_id(&k);
        for (KXCacheKey*& k : stay) free_session_id(&k);
    }

    std::unique_ptr<KXLocalCache> cache_;
    std::unique_ptr<TestConnector> connector_;
    std::array<ServingThread, 3> shortRequests_;
    ServingThread longRequest_;
};

struct Live {
    unsigned long unauth;
    unsigned long auth;
    std::size_t blocks;
    std::size_t heap;
};

TEST_F(SessionCacheBound, TenTimesMaxEntriesSessionsStayWithinItAndLeaveNothingBehind) {
    const std::size_t blocksBefore = session_blocks::counts().blocks;
    auto live = [&] {
        return Live{entries(kUnauthCache), entries(kAuthCache), session_blocks::counts().blocks,
                    mallinfo2().uordblks};
    };
    // The first round fills the cache (and the threads' allocator caches).
    round();
    if (HasFatalFailure()) return;
    const Live first = live();
    round();
    if (HasFatalFailure()) return;
    const Live second = live();
    for (const Live& l : {first, second}) {
        EXPECT_LE(l.unauth, kMaxEntries);
        EXPECT_LE(l.auth, kMaxEntries);
        // Each session left: its entry, the cache's record of it and the
        // record's copy of the key; a login page's also the request kept.
        EXPECT_EQ(l.blocks, blocksBefore + 4 * l.unauth + 3 * l.auth);
    }
    // What each session holds on the heap (its data table, its junction
    // data and cookie jar, the core's record, its credential) is a kilobyte
    // or more: 640 sessions that each left a part of it would show.
    const long grown = static_cast<long>(second.heap) - static_cast<long>(first.heap);
    EXPECT_LE(grown, 32 * 1024) << "the second round left " << grown << " bytes more in use";

    // Flushed, every session goes with everything it held.
    unsigned long st = 0;
    cache_->flushLocalCache(&st);
    EXPECT_EQ(entries(kUnauthCache) + entries(kAuthCache), 0u);
    EXPECT_EQ(session_blocks::counts().blocks, blocksBefore);
}

}  // namespace
