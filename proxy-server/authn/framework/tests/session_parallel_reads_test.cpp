// One user's parallel requests on one logged-in session (a browser opens
// six connections): the requests that only read the session hold it side by
// side, a request that must change it waits for them and holds it alone,
// and a logout while they run is what the next request finds. Real policy
// store, real local session cache, real threads (also run under
// ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "authn/authn_cache.h"
#include "authn/authn_creds.h"
#include "authn/authn_type.h"
#include "authn/session_id.h"
#include "authn/session_login.h"
#include "authn/session_resolution.h"
#include "credscache/KXCredsCacheEntry.h"
#include "dvweb/session/KXLocalCacheKey.h"
#include "http/filters/ClientOutputInfo.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/server/h_s_t.h"
#include "kvtest/authn_store.h"
#include "kv/kv_creds_share.h"
#include "server/config/kx_config.h"
#include "session_fakes.h"

namespace {

using namespace std::chrono_literals;
using kvtest::attribute;
using session_test::connector;
using session_test::make_local_cache;
using session_test::shipped_session_settings;
using session_test::TestConnector;

constexpr const char* kCookieName = "KV-H-session-id";
constexpr creds_cache_destroy_reason_t kReasonLogout = 4;

// Threads meet here; false when not all came within the time (they would
// never come if each waited for the others to let go of the session).
class Meeting {
  public:
    explicit Meeting(int expected) : expected_(expected) {}
    bool arriveAndWait() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (++arrived_ == expected_) changed_.notify_all();
        return changed_.wait_for(lock, 20s, [this] { return arrived_ >= expected_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int expected_;
    int arrived_ = 0;
};

// A gate the readers wait at while they hold the session.
class Gate {
  public:
    void open() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    void pass() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return open_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

class SessionParallelReads : public kvtest::AuthnStore {
  protected:
    void SetUp() override {
        AuthnStore::SetUp();
        addUser("alice", "alice-pw-1");
        start();
        ASSERT_EQ(kvtest::initTable({}), 0u);
        shipped_session_settings();
        cache_.reset(make_local_cache(3600, 600));
        ASSERT_NE(cache_, nullptr);
        authn_cache_use(cache_.get(), false);
        KXLocalCacheKey::instanceKey_ = "";
        connector_ = connector(1, 1);
        aliceSession();
    }
    void TearDown() override {
        free_session_id(&key_);
        authn_cache_use(nullptr, false);
        cache_.reset();
        KXLocalCacheKey::instanceKey_ = "";
        kx_config_reset();
        AuthnStore::TearDown();
    }

    // A cookie session in which alice logged in by forms.
    void aliceSession() {
        auto handle = std::make_unique<h_s_t>();
        h_s_t& h = *handle;
        h.connector = connector_.get();
        h.client_ident.client_address = "192.0.2.7";
        KXCredsCacheEntry* entry = nullptr;
        ASSERT_EQ(create_sess_and_cache_entry(&h, SESS_TYPE_COOKIE, &key_, &entry), 0u);
        unsigned long st = 1;
        azn_creds_h_t alice = get_user_pwd_cred(&h, "alice", nullptr, "alice-pw-1", AUTH_TYPE_FORMS, 0, &st);
        ASSERT_EQ(st, 0u);
        HTTPRequest request;
        ASSERT_EQ(request.url.buildUrl("/jct/page"), 0u);
        azn_creds_h_t copy =
            set_creds(&h, &request, key_, &entry, alice, "alice", AUTH_TYPE_FORMS, AUTH_TYPE_FORMS, 0, nullptr, 0, &st);
        ASSERT_EQ(st, 0u);
        if (copy != 0) azn_creds_delete(&copy);
        ASSERT_NE(entry, nullptr);
        cache_entry_release(entry, nullptr, &st);
        ZUTF8String_7_0_0 cookie;
        key_->getCookieFromKey(&cookie);
        cookie_ = cookie.getChars();
        hfreeall(&h);
    }

    // What a request of the session saw while it held it.
    struct Seen {
        bool held = false;
        bool shared = false;
        bool exclusive = false;
        std::string user;
        std::string requestUser;  // the name the request goes on under
    };

    // One request of the session up to where it lets go of the entry; `whileHeld`
    // runs in between. `change` marks the session as one the request changes.
    Seen sessionRequest(const std::function<void()>& whileHeld, bool change = false) {
        return sessionRequest([&](KXCredsCacheEntry*) { whileHeld(); }, change);
    }
    // A request of the session with its cookie, once it has resolved its
    // session and credential (the entry still held).
    struct Resolved {
        std::unique_ptr<h_s_t> h = std::make_unique<h_s_t>();
        HTTPRequest request;
        HTTPResponse response{0};
        ClientOutputInfo info;
        AuthState s;
        unsigned long status = 0;
        ~Resolved() {
            release_held_entry(h.get(), &s, nullptr);
            if (s.creds != 0) azn_creds_delete(&s.creds);
            free_session_id(&s.key);
            hfreeall(h.get());
        }
    };
    void resolve(Resolved& r, bool change = false) {
        r.h->connector = connector_.get();
        r.h->client_ident.client_address = "192.0.2.7";
        EXPECT_EQ(r.request.url.buildUrl("/jct/page"), 0u);
        auto* sent = new Cookie();
        sent->name = kCookieName;
        sent->value = cookie_.c_str();
        r.request.cookies.put(sent, byName);
        r.s.validSessTypes = SESS_TYPE_COOKIE;
        r.s.validAuthTypes = AUTH_TYPE_FORMS;
        r.s.replay = change ? 1 : 0;  // a request kept across a login changes its session
        getSessionAndCreds2(r.h.get(), &r.request, &r.response, &r.info, &r.s, &r.status);
    }
    Seen sessionRequest(const std::function<void(KXCredsCacheEntry*)>& whileHeld, bool change = false) {
        Resolved r;
        resolve(r, change);
        AuthState& s = r.s;
        Seen seen;
        seen.held = s.entry != nullptr;
        seen.shared = s.sharedHold;
        seen.exclusive = cache_entry_held_exclusively(s.entry);
        if (s.creds != 0) seen.user = attribute(s.creds, azn_cred_principal_name);
        if (r.h->user_name != nullptr) seen.requestUser = r.h->user_name;
        if (s.entry != nullptr) (void)s.entry->nextRequestNumber();
        whileHeld(s.entry);
        return seen;
    }

    std::unique_ptr<KXLocalCache> cache_;
    std::unique_ptr<TestConnector> connector_;
    KXCacheKey* key_ = nullptr;
    std::string cookie_;
};

TEST_F(SessionParallelReads, SixRequestsOfOneSessionHoldItTogether) {
    constexpr int kRequests = 6;
    Meeting meeting(kRequests);
    std::vector<Seen> seen(kRequests);
    std::vector<int> together(kRequests, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kRequests; ++i) {
        threads.emplace_back([&, i] {
            seen[i] = sessionRequest([&] { together[i] = meeting.arriveAndWait() ? 1 : 0; });
        });
    }
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < kRequests; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(seen[i].held);
        EXPECT_TRUE(seen[i].shared);
        EXPECT_FALSE(seen[i].exclusive);
        EXPECT_EQ(seen[i].user, "alice");
        EXPECT_EQ(together[i], 1) << "the requests did not hold the session at the same time";
    }
    // Each request was counted once.
    unsigned long st = 0;
    KXCredsCacheEntry* entry = cache_entry_lookup(key_, KXCache::EXTEND_NONE, &st);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->nextRequestNumber(), kRequests + 1);
    cache_entry_release(entry, nullptr, &st);
}

// A browser's burst right after a login: many requests of a session nobody
// has read yet hold it shared at once and read its names, its credential's
// attributes and what it remembers. Each sees one user, whole; none of them
// writes the entry (ThreadSanitizer watches).
TEST_F(SessionParallelReads, SixteenReadersOfAFreshSessionSeeItsNamesWhole) {
    constexpr int kReaders = 16;
    constexpr int kSessions = 20;
    struct Read {
        std::string login, azn, last, principal, index, copyPrincipal;
        bool hasLogin = false, hasAzn = false, hasLast = false;
        unsigned suAdmin = 9;
        int policy = 9;
        bool ruvoCached = true;
    };
    for (int round = 0; round < kSessions; ++round) {
        SCOPED_TRACE(round);
        free_session_id(&key_);
        aliceSession();  // a fresh session: nothing has read it since the login
        Meeting start(kReaders);
        Meeting holding(kReaders);
        std::vector<Seen> seen(kReaders);
        std::vector<Read> read(kReaders);
        std::vector<std::thread> threads;
        for (int i = 0; i < kReaders; ++i) {
            threads.emplace_back([&, i] {
                start.arriveAndWait();
                seen[i] = sessionRequest([&](KXCredsCacheEntry* entry) {
                    holding.arriveAndWait();
                    if (entry == nullptr) return;
                    Read& r = read[i];
                    ZUTF8String_7_0_0 name;
                    r.hasLogin = entry->hasLoginUserName();
                    entry->getLoginUserName(name);
                    r.login = name.getChars();
                    r.hasAzn = entry->hasAznUserName();
                    entry->getAznUserName(name);
                    r.azn = name.getChars();
                    r.hasLast = entry->hasLastUserName();
                    entry->getLastUserName(name);
                    r.last = name.getChars();
                    r.principal = attribute(entry->getCredsNoCopy(), azn_cred_principal_name);
                    r.index = attribute(entry->getCredsNoCopy(), "tagvalue_session_index");
                    azn_creds_h_t copy = entry->getCreds();
                    r.copyPrincipal = attribute(copy, azn_cred_principal_name);
                    if (copy != 0) azn_creds_delete(&copy);
                    r.suAdmin = entry->getIsSuAdmin();
                    r.policy = entry->getMaxSessionPolicy();
                    r.ruvoCached = entry->getCachedRuvoCookieId() != nullptr;
                });
            });
        }
        for (std::thread& t : threads) t.join();
        for (int i = 0; i < kReaders; ++i) {
            SCOPED_TRACE(i);
            EXPECT_TRUE(seen[i].shared);
            EXPECT_EQ(seen[i].user, "alice");
            EXPECT_EQ(seen[i].requestUser, "alice");
            const Read& r = read[i];
            EXPECT_TRUE(r.hasLogin && r.hasAzn && r.hasLast);
            EXPECT_EQ(r.login, "alice");
            EXPECT_EQ(r.azn, "alice");
            EXPECT_EQ(r.last, "alice");
            EXPECT_EQ(r.principal, "alice");
            EXPECT_EQ(r.copyPrincipal, "alice");
            EXPECT_EQ(r.index, read[0].index) << "one session, one index";
            EXPECT_NE(r.index, "<none>");
            EXPECT_EQ(r.suAdmin, 0u);
            EXPECT_EQ(r.policy, 0);
            EXPECT_FALSE(r.ruvoCached);
        }
    }
}

// A request that changes the session (here one kept across a login and run
// again) holds it alone: it waits for the readers there are.
TEST_F(SessionParallelReads, ARequestThatChangesTheSessionHoldsItAlone) {
    Gate readersGo;
    Meeting readersHold(3);
    std::vector<std::thread> readers;
    for (int i = 0; i < 2; ++i) {
        readers.emplace_back([&] {
            sessionRequest([&] {
                readersHold.arriveAndWait();
                readersGo.pass();
            });
        });
    }
    std::atomic<bool> changerHolds{false};
    Seen changer;
    std::thread changing([&] {
        readersHold.arriveAndWait();
        changer = sessionRequest([&] { changerHolds = true; }, true);
    });
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(changerHolds.load()) << "it waits for the readers";
    readersGo.open();
    for (std::thread& t : readers) t.join();
    changing.join();
    EXPECT_TRUE(changer.held);
    EXPECT_FALSE(changer.shared);
    EXPECT_TRUE(changer.exclusive);
}

// A logout while the session's requests run waits for them; the session is
// never freed under them, and the next request finds it gone.
TEST_F(SessionParallelReads, LogoutDuringParallelRequestsIsSeenByTheNextRequest) {
    constexpr int kReaders = 3;
    Gate readersGo;
    Meeting readersHold(kReaders + 1);
    std::vector<Seen> seen(kReaders);
    std::vector<std::thread> readers;
    for (int i = 0; i < kReaders; ++i) {
        readers.emplace_back([&, i] {
            seen[i] = sessionRequest([&] {
                readersHold.arriveAndWait();
                readersGo.pass();
            });
        });
    }
    ASSERT_TRUE(readersHold.arriveAndWait());
    std::atomic<bool> loggedOut{false};
    std::thread logout([&] {
        unsigned long st = 0;
        KXCredsCacheEntry* entry = cache_entry_lookup(key_, KXCache::EXTEND_NONE, &st);
        ASSERT_NE(entry, nullptr);
        EXPECT_TRUE(cache_entry_held_exclusively(entry));
        cache_entry_delete(entry, kReasonLogout, nullptr, &st);
        EXPECT_EQ(st, 0u);
        loggedOut = true;
    });
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(loggedOut.load()) << "the logout waits for the requests that hold the session";
    readersGo.open();
    for (std::thread& t : readers) t.join();
    logout.join();
    for (int i = 0; i < kReaders; ++i) {
        EXPECT_TRUE(seen[i].shared);
        EXPECT_EQ(seen[i].user, "alice");
    }
    const Seen next = sessionRequest([] {});
    EXPECT_FALSE(next.held) << "the next request finds the session gone";
    EXPECT_EQ(next.user, "");
}

// A request at its back end has let go of its session but still reads the
// credential it started with, which is the session's own, shared, not a
// copy: a refresh of the session's credential, a reauthentication that
// replaces it and a logout, made on another thread while the request reads,
// leave it what it had, and each is what the next request sees at once.
TEST_F(SessionParallelReads, ARequestInFlightKeepsItsCredentialWhileTheSessionChanges) {
    constexpr const char* kRefreshed = "tagvalue_refreshed";
    Resolved r;
    resolve(r);
    AuthState& s = r.s;
    h_s_t* h = r.h.get();
    ASSERT_EQ(r.status, 0u);
    ASSERT_NE(s.entry, nullptr);
    ASSERT_NE(s.creds, 0u);
    EXPECT_EQ(s.creds, s.entry->getCredsNoCopy()) << "the session's credential, not a copy";
    EXPECT_EQ(h->client_ident.creds, s.creds);
    // As the request does before it goes to its back end.
    release_held_entry(h, &s, nullptr);

    std::atomic<bool> changed{false};
    std::atomic<int> reads{0};
    std::string readName;
    std::string readRefreshed;
    std::thread inFlight([&] {
        // Reads while the session changes, and once more after.
        bool last = false;
        while (!last) {
            last = changed.load();
            const char* text = nullptr;
            size_t length = 0;
            readName = azn_creds_principal_name(h->client_ident.creds, &text, &length) == 0
                           ? std::string(text, length)
                           : "<none>";
            readRefreshed = attribute(s.creds, kRefreshed);
            int permission = -1;
            azn_decision_access_allowed(s.creds, "/Vortane/jct/page", "r", &permission);
            reads.fetch_add(1);
            if (readName != "alice" || readRefreshed != "<none>") break;
        }
    });

    unsigned long st = 0;
    // A refresh: the session's credential gets an attribute.
    KXCredsCacheEntry* entry = cache_entry_lookup(key_, KXCache::EXTEND_NONE, &st);
    ASSERT_NE(entry, nullptr);
    entry->setCredAttribute(kRefreshed, "yes");
    EXPECT_EQ(attribute(entry->getCredsNoCopy(), kRefreshed), "yes");
    cache_entry_release(entry, nullptr, &st);
    Seen next = sessionRequest([](KXCredsCacheEntry* held) {
        EXPECT_EQ(attribute(held->getCredsNoCopy(), "tagvalue_refreshed"), "yes");
    });
    EXPECT_EQ(next.user, "alice");
    // A reauthentication: the session gets a new credential.
    entry = cache_entry_lookup(key_, KXCache::EXTEND_NONE, &st);
    ASSERT_NE(entry, nullptr);
    st = 1;
    azn_creds_h_t fresh = get_user_pwd_cred(h, "alice", nullptr, "alice-pw-1", AUTH_TYPE_FORMS, 0, &st);
    ASSERT_EQ(st, 0u);
    entry->setCredsNoCopy(fresh);
    EXPECT_EQ(attribute(entry->getCredsNoCopy(), kRefreshed), "<none>");
    cache_entry_release(entry, nullptr, &st);
    // A logout.
    entry = cache_entry_lookup(key_, KXCache::EXTEND_NONE, &st);
    ASSERT_NE(entry, nullptr);
    cache_entry_delete(entry, kReasonLogout, nullptr, &st);
    EXPECT_EQ(st, 0u);
    changed = true;
    inFlight.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(readName, "alice");
    EXPECT_EQ(readRefreshed, "<none>") << "the request keeps the credential it started with";

    next = sessionRequest([] {});
    EXPECT_FALSE(next.held) << "the next request finds the session gone";
    EXPECT_EQ(next.user, "");
    // The request's end: its identity lets go of its hold, the last but
    // the request's own.
    azn_creds_delete(&h->client_ident.creds);
}

}  // namespace
