// libpasscodeauth through the authentication framework, with the real
// token-card agent over an agent file made by kvacectl and codes made by
// oathtool: first passes, the next-code and new-PIN dialogues, the pending
// entries under a clock the test sets, and the failures with the statuses
// the framework maps them to. Every test also checks that no agent dialogue
// is left open.
//
// A module is initialised once for the life of its load, and the framework
// never unloads one: each test loads its own copy of the module, and ends
// it with the module's shutdown, so that the next test's copy starts the
// agent again on that test's agent file.
#include <sys/stat.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ace_cache.h"
#include "ias_msgs.h"
#include "kvace/kvace.h"
#include "kvtest/authn_store.h"
#include "kvtest/serving_stall.h"
#include "kvtest/token_agent.h"

namespace {

std::atomic<long> clockOffset{0};
// Above 0: the module's clock stands at this second (plus the offset), so
// an age the test sets is exact however slowly the test runs.
std::atomic<time_t> clockPinned{0};

// This test's copy of the module.
std::string g_module;

// A function of the module the framework loaded.
template <typename F>
F* moduleFunction(const char* name) {
    void* handle = dlopen(g_module.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return nullptr;
    F* found = reinterpret_cast<F*>(dlsym(handle, name));
    dlclose(handle);  // the framework keeps its own reference
    return found;
}
time_t testClock() {
    const time_t pinned = clockPinned.load();
    return (pinned > 0 ? pinned : time(nullptr)) + clockOffset.load();
}

struct Outcome {
    unsigned long status = 1;
    std::string principal;
    std::string level;
    std::string method;
};

class Passcode : public kvtest::AuthnStore {
protected:
    void SetUp() override {
        if (agent_.toolsMissing()) GTEST_SKIP() << agent_.error();
        ASSERT_TRUE(agent_.ok()) << agent_.error();
        AuthnStore::SetUp();
        agent_.exportEnv();
        clockOffset = 0;
        clockPinned = 0;
        g_module = kvtest::moduleCopy(KV_MODULE_PATH, dir_);
    }
    void TearDown() override {
        if (!agent_.toolsMissing()) {
            // Whatever a test did, nothing stays open at the agent.
            EXPECT_EQ(kvace_open_dialogues(), 0);
            if (auto shutdown = moduleFunction<unsigned long(void)>("xauthn_shutdown")) shutdown();
            AuthnStore::TearDown();
        }
    }
    // Users of the store and of the agent, then the framework's table.
    void load(const std::vector<std::pair<std::string, std::string>>& users, const std::string& arguments = "") {
        for (const auto& [name, pin] : users) {
            addUser(name, name + "-password-1");
            ASSERT_TRUE(agent_.addUser(name, pin)) << agent_.error();
        }
        start();
        ASSERT_EQ(kvtest::initTable({{"token-cdas", g_module + arguments}},
                                    {{"level", "unauthenticated"}, {"level", "password"}, {"level", "token-card"}}),
                  0u);
        // The first call initialises the module; its cache's clock is the test's.
        login("nobody", nullptr, "1");
        setClock = moduleFunction<void(time_t (*)(void))>("ace_cache_set_clock");
        ASSERT_NE(setClock, nullptr);
        setClock(testClock);
    }
    static Outcome login(const char* user, const char* nextTokenUser, const std::string& passcode) {
        ytauthn_token_info_t record{const_cast<char*>(user), const_cast<char*>(nextTokenUser),
                                    const_cast<char*>(passcode.c_str())};
        ytauthn_authn_info_t info{};
        info.mech_info = &record;
        info.domain = "Default";
        azn_creds_h_t creds = 0;
        Outcome out;
        ytauthn_authenticate3("token-card", &info, &creds, nullptr, &out.status, nullptr);
        if (creds != 0) {
            out.principal = kvtest::attribute(creds, azn_cred_principal_name);
            out.level = kvtest::attribute(creds, "AUTHENTICATION_LEVEL");
            out.method = kvtest::attribute(creds, azn_cred_auth_method);
            azn_creds_delete(&creds);
        }
        return out;
    }
    static unsigned long changePin(const char* user, const std::string& passcode, const char* pin) {
        unsigned long status = 1;
        ytauthn_change_domain_password("token-card", user, passcode.c_str(), pin, "Default", &status);
        return status;
    }
    std::string passcode(const std::string& user, const std::string& pin, int step) {
        return pin + agent_.code(user, step);
    }
    static int pending() {
        auto count = moduleFunction<int(void)>("ace_cache_count");
        return count != nullptr ? count() : -1;
    }

    // Runs the logins on threads of their own while the agent file's lock is
    // held, until all of them have an agent dialogue open (so each has
    // looked for a pending entry before any pass has ended); their results.
    // `closing`: dialogues the logins close on the way (expired entries).
    std::vector<unsigned long> together(const std::vector<std::function<unsigned long()>>& logins, int closing = 0) {
        const int base = kvace_open_dialogues() - closing;
        const int lock = open((agent_.file() + ".lock").c_str(), O_RDWR | O_CREAT, 0600);
        EXPECT_EQ(flock(lock, LOCK_EX), 0);
        std::vector<unsigned long> results(logins.size(), 1);
        std::vector<std::thread> threads;
        for (size_t i = 0; i < logins.size(); ++i) threads.emplace_back([&, i] { results[i] = logins[i](); });
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (kvace_open_dialogues() < base + static_cast<int>(logins.size()) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        close(lock);
        for (std::thread& t : threads) t.join();
        return results;
    }

    kvtest::TokenAgent agent_{KVACECTL_PATH};
    void (*setClock)(time_t (*)(void)) = nullptr;
};

TEST_F(Passcode, PinAndCodeLogTheUserIn) {
    load({{"alice", "1234"}});
    const Outcome in = login("alice", nullptr, passcode("alice", "1234", 0));
    EXPECT_EQ(in.status, 0u);
    EXPECT_EQ(in.principal, "alice");
    EXPECT_EQ(in.level, "2");  // the token-card's level
    EXPECT_EQ(in.method, "token-card");
    // The same code again is a replay; a wrong code or PIN fails alike.
    EXPECT_EQ(login("alice", nullptr, passcode("alice", "1234", 0)).status, QNFIA0200E);
    EXPECT_EQ(login("alice", nullptr, passcode("alice", "4321", 1)).status, QNFIA0200E);
    EXPECT_EQ(login("alice", nullptr, passcode("alice", "1234", 1)).status, 0u);
    EXPECT_EQ(login("alice", nullptr, "1234000000").status, QNFIA0200E);
    EXPECT_EQ(login("mallory", nullptr, passcode("alice", "1234", 2)).status, QNFIA0200E);
}

// The agent is slow to answer (its file stays locked by another): a login
// on a request's coroutine waits for it while another request of the same
// serving thread is served, and logs the user in once the agent answers.
TEST_F(Passcode, ASlowAgentHoldsUpOnlyTheLoginThatWaitsForIt) {
    load({{"alice", "1234"}});
    const std::string code = passcode("alice", "1234", 0);
    const int before = kvace_open_dialogues();
    const int lock = open((agent_.file() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    Outcome in;
    const kvtest::StallOutcome o = kvtest::serveBesideAStall([&] { in = login("alice", nullptr, code); },
                                                             [&] { return kvace_open_dialogues() > before; },
                                                             [&] { close(lock); });
    EXPECT_TRUE(o.held) << "the login never reached the agent";
    EXPECT_TRUE(o.otherServed && o.otherFirst) << "the other request waited for the agent";
    EXPECT_TRUE(o.slowEnded);
    EXPECT_EQ(in.status, 0u);
    EXPECT_EQ(in.principal, "alice");
}

TEST_F(Passcode, NextCodeDialogue) {
    load({{"alice", "1234"}});
    ASSERT_TRUE(agent_.set("alice", "next-code-required", "yes"));
    EXPECT_EQ(login("alice", nullptr, passcode("alice", "1234", 0)).status, QNFIA0209E);
    EXPECT_EQ(pending(), 1);
    EXPECT_EQ(kvace_open_dialogues(), 1);  // held for the second pass
    // The second pass carries the user name kept from the first.
    const Outcome in = login("alice", "alice", agent_.code("alice", 1));
    EXPECT_EQ(in.status, 0u);
    EXPECT_EQ(in.principal, "alice");
    EXPECT_EQ(pending(), 0);
    // Three wrong passcodes in a row put the user in the same state.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(login("alice", nullptr, "1234000000").status, QNFIA0200E);
    EXPECT_EQ(login("alice", nullptr, passcode("alice", "1234", 2)).status, QNFIA0209E);
    EXPECT_EQ(login("alice", "alice", agent_.code("alice", 2)).status, QNFIA0200E);  // not a later code
    EXPECT_EQ(pending(), 0);
}

TEST_F(Passcode, NewPinDialogue) {
    load({{"alice", "1234"}, {"bob", ""}});
    ASSERT_TRUE(agent_.set("alice", "new-pin-required", "yes"));
    // The login comes back as an expired password with a credential: the
    // user goes on to the PIN change.
    const Outcome first = login("alice", nullptr, passcode("alice", "1234", 0));
    EXPECT_EQ(first.status, QNFIA0204E);
    EXPECT_EQ(first.principal, "alice");
    EXPECT_EQ(changePin("alice", passcode("alice", "1234", 1), "12"), QNFIA0300E);  // PIN rules (800)
    EXPECT_EQ(changePin("alice", passcode("alice", "1234", 2), "1234"), QNFIA0300E);  // the old PIN
    EXPECT_EQ(changePin("alice", passcode("alice", "4321", 3), "5678"), QNFIA0201E);  // access denied (14)
    EXPECT_EQ(changePin("alice", passcode("alice", "1234", 4), "5678"), QNFIA0209E);  // next code follows
    // The new PIN and a next code log in; the old PIN no longer does.
    EXPECT_EQ(login("alice", nullptr, passcode("alice", "1234", 5)).status, QNFIA0200E);
    EXPECT_EQ(login("alice", nullptr, passcode("alice", "5678", 5)).status, QNFIA0209E);
    EXPECT_EQ(login("alice", "alice", agent_.code("alice", 6)).status, 0u);
    // A user without a PIN gives the code alone and sets one.
    EXPECT_EQ(login("bob", nullptr, agent_.code("bob", 0)).status, QNFIA0204E);
    EXPECT_EQ(changePin("bob", agent_.code("bob", 1), "2468"), QNFIA0209E);
    EXPECT_EQ(login("bob", nullptr, passcode("bob", "2468", 2)).status, QNFIA0209E);
    EXPECT_EQ(login("bob", "bob", agent_.code("bob", 3)).status, 0u);
    // A PIN change of a user who is not in new-PIN mode is refused (10).
    EXPECT_EQ(changePin("bob", passcode("bob", "2468", 4), "1357"), QNFIA0118E);
}

TEST_F(Passcode, NoNewPinRefusesTheUserAndCancelsTheDialogue) {
    load({{"alice", "1234"}}, " & NO_NEW_PIN");
    ASSERT_TRUE(agent_.set("alice", "new-pin-required", "yes"));
    EXPECT_EQ(login("alice", nullptr, passcode("alice", "1234", 0)).status, QNFIA0200E);
    EXPECT_EQ(pending(), 0);
}

// The Part's edge cases of the pending entries, with the module's clock.
TEST_F(Passcode, PendingEntries) {
    load({{"alice", "1234"}, {"bob", "5678"}});
    for (const char* user : {"alice", "bob"}) ASSERT_TRUE(agent_.set(user, "next-code-required", "yes"));
    const struct {
        const char* what;
        int step;  // the code steps the case uses start here
    } cases[] = {{"second pass names another user", 0}, {"two first passes", 2}, {"entry older than 80 s", 2}};

    // A second pass whose password item is not the user name: 15 (invalid
    // user name), and the pending dialogue is gone.
    EXPECT_EQ(login("alice", nullptr, passcode("alice", "1234", cases[0].step)).status, QNFIA0209E);
    EXPECT_EQ(login("alice", "bob", agent_.code("alice", 1)).status, QNFIA0202E) << cases[0].what;
    EXPECT_EQ(pending(), 0);
    EXPECT_EQ(kvace_open_dialogues(), 0);

    // Two first passes at once that both need a next code: one entry, the
    // later dialogue (the earlier is closed); its next code completes the
    // login.
    const std::string first = passcode("bob", "5678", cases[1].step);
    const std::string second = passcode("bob", "5678", cases[1].step + 1);
    const auto both = together({[&] { return login("bob", nullptr, first).status; },
                                [&] { return login("bob", nullptr, second).status; }});
    EXPECT_EQ(both, std::vector<unsigned long>({QNFIA0209E, QNFIA0209E})) << cases[1].what;
    EXPECT_EQ(pending(), 1);
    EXPECT_EQ(kvace_open_dialogues(), 1);
    EXPECT_EQ(login("bob", "bob", agent_.code("bob", cases[1].step + 2)).status, 0u);

    // An entry older than 80 seconds is not found: the next code alone is
    // taken as a first pass and fails.
    clockPinned = time(nullptr);
    EXPECT_EQ(login("alice", nullptr, passcode("alice", "1234", cases[2].step)).status, QNFIA0209E);
    clockOffset = 80;
    EXPECT_EQ(login("alice", "alice", agent_.code("alice", cases[2].step + 1)).status, QNFIA0200E) << cases[2].what;
    EXPECT_EQ(pending(), 0);
    clockOffset = 0;
    // Within the limit it is found.
    ASSERT_TRUE(agent_.set("alice", "next-code-required", "yes"));
    EXPECT_EQ(login("alice", nullptr, passcode("alice", "1234", cases[2].step + 2)).status, QNFIA0209E);
    clockOffset = 79;
    EXPECT_EQ(login("alice", "alice", agent_.code("alice", cases[2].step + 3)).status, 0u);
}

TEST_F(Passcode, MissingLoginData) {
    load({{"alice", "1234"}});
    EXPECT_EQ(login("", nullptr, passcode("alice", "1234", 0)).status, QNFIA0202E);   // 15
    EXPECT_EQ(login(nullptr, nullptr, passcode("alice", "1234", 0)).status, QNFIA0202E);
    EXPECT_EQ(login("alice", nullptr, "").status, QNFIA0301E);  // 30
    EXPECT_EQ(changePin("alice", passcode("alice", "1234", 0), ""), QNFIA0301E);
    EXPECT_EQ(changePin("alice", "", "5678"), QNFIA0301E);
    // An agent that cannot use its file: the agent failure (4).
    ASSERT_EQ(chmod(agent_.file().c_str(), 0644), 0);
    EXPECT_EQ(login("alice", nullptr, passcode("alice", "1234", 0)).status, QNFIA0110E);
    ASSERT_EQ(chmod(agent_.file().c_str(), 0600), 0);
    EXPECT_EQ(login("alice", nullptr, passcode("alice", "1234", 0)).status, 0u);
}

// An agent file others may read fails the module's initialisation; every
// login fails with its status until the file is mended.
TEST_F(Passcode, UnusableAgentFileFailsInitialisationUntilMended) {
    addUser("alice", "alice-password-1");
    ASSERT_TRUE(agent_.addUser("alice", "1234"));
    ASSERT_EQ(chmod(agent_.file().c_str(), 0640), 0);
    start();
    ASSERT_EQ(kvtest::initTable({{"token-card", g_module}}), 0u);
    for (int step = 0; step < 2; ++step)
        EXPECT_EQ(login("alice", nullptr, passcode("alice", "1234", step)).status, QNFIA0100E);
    ASSERT_EQ(chmod(agent_.file().c_str(), 0600), 0);
    EXPECT_EQ(login("alice", nullptr, passcode("alice", "1234", 2)).status, 0u);
}

// Sixteen users log in at once, some through the next-code dialogue,
// while one pending entry expires and another is replaced.
TEST_F(Passcode, SixteenThreadsOfLogins) {
    constexpr int kUsers = 16;
    std::vector<std::pair<std::string, std::string>> users;
    for (int i = 0; i < kUsers; ++i) users.emplace_back("user" + std::to_string(i), std::to_string(1000 + i));
    load(users);
    // user0's entry expires, user1's is replaced, the odd users need a next code.
    for (int i = 0; i < kUsers; ++i) {
        if (i < 2 || i % 2 == 1) {
            ASSERT_TRUE(agent_.set(users[i].first, "next-code-required", "yes"));
        }
    }
    std::vector<std::vector<std::string>> codes(kUsers);
    for (int i = 0; i < kUsers; ++i)
        for (int step = 0; step < 3; ++step) codes[i].push_back(agent_.code(users[i].first, step));
    EXPECT_EQ(login("user0", nullptr, users[0].second + codes[0][0]).status, QNFIA0209E);
    clockOffset = 81;

    // user1 logs in twice at once: both first passes need a next code, and
    // the later dialogue replaces the earlier one.
    std::vector<std::function<unsigned long()>> logins;
    for (int i = 0; i < kUsers; ++i) {
        const char* user = users[i].first.c_str();
        const std::string pin = users[i].second;
        const std::vector<std::string>& c = codes[i];
        if (i == 0) {
            // The expired entry is not found: a first pass that fails.
            logins.push_back([user, c] { return login(user, user, c[1]).status == QNFIA0200E ? 0ul : 1ul; });
        } else if (i == 1) {
            logins.push_back([user, pin, c] { return login(user, nullptr, pin + c[0]).status; });
            logins.push_back([user, pin, c] { return login(user, nullptr, pin + c[1]).status; });
        } else if (i % 2 == 1) {
            logins.push_back([user, pin, c] {
                const unsigned long a = login(user, nullptr, pin + c[0]).status;
                return a == QNFIA0209E ? login(user, user, c[1]).status : a;
            });
        } else {
            logins.push_back([user, pin, c] { return login(user, nullptr, pin + c[0]).status; });
        }
    }
    std::vector<unsigned long> results = together(logins, 1);
    EXPECT_EQ(results[1], QNFIA0209E);
    EXPECT_EQ(results[2], QNFIA0209E);
    EXPECT_EQ(pending(), 1);
    EXPECT_EQ(login("user1", "user1", codes[1][2]).status, 0u);
    results.erase(results.begin() + 1, results.begin() + 3);
    users.erase(users.begin() + 1);
    for (size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], 0u) << users[i].first;
    EXPECT_EQ(pending(), 0);
}

template <typename F>
F* cacheCall(const char* name) {
    return moduleFunction<F>(name);
}

// The cache's own mechanics, on the module's cache made again with other
// settings (the handles are none the agent knows).
TEST_F(Passcode, CacheBucketsEvictionAndStatistics) {
    load({});
    // The ages below are exact only on a clock that stands still between
    // the steps.
    clockPinned = time(nullptr);
    auto hash = cacheCall<uint32_t(const char*)>("ace_cache_hash");
    auto create = cacheCall<int(int, int, int)>("ace_cache_create");
    auto destroy = cacheCall<void(void)>("ace_cache_destroy");
    auto add = cacheCall<int(const char*, kvace_handle_t)>("ace_cache_add");
    auto lookup = cacheCall<int(const char*, kvace_handle_t*)>("ace_cache_lookup");
    auto statistics = cacheCall<void(int)>("ace_cache_test");
    auto mutex = cacheCall<pthread_mutex_t*(void)>("ace_cache_mutex_get");
    ASSERT_TRUE(hash && create && destroy && add && lookup && statistics && mutex);
    // The ELF hash on signed bytes: a byte above 127 counts negative, and
    // the top bits fold back arithmetically.
    const struct {
        const char* name;
        uint32_t hash;
    } hashes[] = {{"", 0}, {"a", 97}, {"ab", 1650}, {"\xe9", 0xf0000019u}, {"abcdefghijklmnop", 0xf9978cc0u},
                  {"alice", 0x682f95u}};
    for (const auto& h : hashes) EXPECT_EQ(hash(h.name), h.hash) << h.name;

    destroy();
    EXPECT_EQ(mutex(), nullptr);
    ASSERT_EQ(create(10, 0, 2), 0);
    EXPECT_NE(create(10, 0, 2), 0);  // one cache
    pthread_mutex_lock(mutex());
    EXPECT_EQ(add("a", 9001), 0);
    clockOffset = 1;
    EXPECT_EQ(add("b", 9002), 0);
    clockOffset = 2;
    EXPECT_EQ(add("c", 9003), 0);  // full: "a", added longest ago, goes
    kvace_handle_t h = 0;
    EXPECT_EQ(lookup("a", &h), 0);
    EXPECT_EQ(lookup("b", &h), 1);
    EXPECT_EQ(h, 9002);
    EXPECT_EQ(add("b", 9004), 0);  // a refresh with the later handle
    EXPECT_EQ(lookup("b", &h), 1);
    EXPECT_EQ(h, 9004);
    pthread_mutex_unlock(mutex());
    testing::internal::CaptureStdout();
    statistics(1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Min count = 0\nMax count = 1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("hash_index = 250, count = 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Average = 0\nTotal entries = 2\n"), std::string::npos) << out;
    // Ten seconds after its last refresh an entry is gone.
    pthread_mutex_lock(mutex());
    clockOffset = 11;
    EXPECT_EQ(lookup("c", &h), 1);
    clockOffset = 12;
    EXPECT_EQ(lookup("c", &h), 0);
    EXPECT_EQ(lookup("b", &h), 0);  // refreshed with "c"
    pthread_mutex_unlock(mutex());
    destroy();
    ASSERT_EQ(create(80, 80, 0), 0);
}

}  // namespace
