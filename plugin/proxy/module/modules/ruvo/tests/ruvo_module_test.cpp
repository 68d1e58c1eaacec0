// The interoperable token modules through kvsarnikd's road in this process,
// over the forms login and session-cookie modules: the token forwarded to
// the back end after a login (never to the browser), its validity, the
// session a presented token makes and finds again, refused tokens, the
// version-1 build, and the configuration errors of the key set.
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kv/kv_trace.h"
#include "kvtest/ruvo_key_file.h"
#include "pic_msgs.h"
#include "product_world.h"
#include "ruvo/ruvo_token.h"
#include "zkn/module/zkn_session.h"
#include "zkn/msg/zkn_web_trans_answer.h"
#include "zkn/zkn_stash_file.h"
#include "zkn_all_traces.h"
#include "zkn_log_capture.h"

namespace {

using zkntest::Answer;
using zkntest::Browser;

constexpr const char* kSession = "KV-SESSION";
constexpr const char* kKeyPassword = "Ruvo-Key-Pass-9";
constexpr const char* kRealm = "example";

using zkntest::AllTraces;

/* The value of one cookie in a Cookie header ("" when absent). */
std::string cookieIn(const std::string& header, const std::string& name) {
    size_t at = 0;
    while (at < header.size()) {
        while (at < header.size() && (header[at] == ' ' || header[at] == ';')) ++at;
        const size_t end = std::min(header.find(';', at), header.size());
        const std::string pair = header.substr(at, end - at);
        if (pair.rfind(name + "=", 0) == 0) return pair.substr(name.size() + 1);
        at = end;
    }
    return "";
}

struct Decoded {
    int status = -1;
    std::string user;
    long expiry = 0;
};

Decoded decode(const std::string& keyFile, const std::string& token, int version) {
    Decoded out;
    ruvo_key_set* keys = nullptr;
    EXPECT_EQ(ruvo_read_key_file(keyFile.c_str(), kKeyPassword, &keys), 0);
    char* user = nullptr;
    out.status = version == 2 ? ruvo_token_decode2(keys, token.data(), token.size(), &user, nullptr, nullptr,
                                                   &out.expiry, nullptr)
                              : ruvo_token_decode(keys, token.data(), token.size(), &user, nullptr, nullptr,
                                                  &out.expiry, nullptr);
    if (out.status == 0 && user != nullptr) out.user = user;
    ruvo_free(user);
    ruvo_delete_keys(keys);
    return out;
}

std::string encode(const std::string& keyFile, const std::string& user, long validity) {
    ruvo_key_set* keys = nullptr;
    EXPECT_EQ(ruvo_read_key_file(keyFile.c_str(), kKeyPassword, &keys), 0);
    char* token = nullptr;
    EXPECT_EQ(ruvo_token_encode2(keys, user.c_str(), validity, &token), 0);
    std::string out = token != nullptr ? token : "";
    ruvo_free(token);
    ruvo_delete_keys(keys);
    return out;
}

class RuvoModule : public testing::Test {
protected:
    void SetUp() override {
        setenv("KV_TRACE_LEVELS", "*=9", 1);
        char pattern[] = "/tmp/zkn_ruvo_XXXXXX";
        keyDir = mkdtemp(pattern);
        keyFile = kvtest::writeRuvoKeyFile(KV_RUVOKEYFILE, keyDir, "shared.kdb", kRealm, kKeyPassword);
        otherKeyFile = kvtest::writeRuvoKeyFile(KV_RUVOKEYFILE, keyDir, "other.kdb", kRealm, kKeyPassword);
        ASSERT_FALSE(keyFile.empty());
        ASSERT_FALSE(otherKeyFile.empty());
    }
    void TearDown() override {
        world.reset();
        unsetenv("KV_TRACE_LEVELS");
        kvtest::shellOutput("rm -rf " + kvtest::shellQuote(keyDir));
    }

    /* The key file's lines of the stanza. */
    std::string keyLines() const { return "ruvo-keyfile = " + keyFile + "\nruvo-password = " + kKeyPassword + "\n"; }

    /* Starts the host with the library; stanza: the module stanza's lines.
     * The status of the host's start. */
    uint32_t start(const std::string& stanza, const std::string& library = "kvzkn-ruvo2-module") {
        const std::string www =
            "session = ruvo, sesscookie\nauthentication = ruvo, forms\npre-authzn = forms, acct-mgmt\n"
            "post-authzn = forms, ruvo\n";
        // The session time moves on every second.
        const std::string config =
            "session-timeout-granularity = 1\n[modules]\nforms = kvzkn-forms-module\nsesscookie = kvzkn-sesscookie-module\n"
            "ruvo = " + library + "\nacct-mgmt = kvzkn-acct-mgmt-module\n"
            "[authentication-levels:www]\n1 = forms, ruvo\n"
            "[forms]\n"
            "[acct-mgmt]\npassword-change-form = passwd.html\npassword-change-form-uri = /qzrvpasswd.form\n"
            "password-change-uri = /qzrvpasswd\npassword-change-success = passwd_success.html\n"
            "password-change-failure = passwd_failure.html\nlogout-success = logout.html\n"
            "help-uri = /qzrvhelp\nhelp-page = help.html\n"
            "[sesscookie]\nmax-entries = 100\ntimeout = 600\ninactive-timeout = 600\n"
            "http-cookie-name = KV-SESSION\nhttps-cookie-name = KV-SESSION-S\n"
            "[ruvo]\nmax-entries = 100\ntimeout = 600\ninactive-timeout = 600\n" + stanza +
            "[error-pages]\ndefault = error.html\n0x35f0205d = login_success.html\n";
        world = std::make_unique<zkntest::ProductWorld>(www, config);
        return world->start();
    }
    /* A forms login, then the first request after it: its answer. */
    Answer logIn(Browser& b, const char* path = "/closed/a.html") {
        const Answer page = b.get(path);
        const auto [action, query] = zkntest::actionOf(page.body);
        const Answer login = b.post(action, zkntest::loginForm(page.body, "alice", zkntest::kAlicePassword), {}, query);
        EXPECT_EQ(login.code, zkn_send_rsp_to_client) << login.body;
        return b.get(path);
    }
    static bool setsCookie(const Browser& b, const std::string& name) {
        for (const std::string& line : b.setCookies())
            if (line.rfind(name + "=", 0) == 0) return true;
        return false;
    }

    std::unique_ptr<zkntest::ProductWorld> world;
    std::string keyDir, keyFile, otherKeyFile;
};

// After a login the back end's request carries "RuvoToken2", a version-2
// token of alice's registry identity valid for twice the lifetime; the
// browser never gets it. The session keeps its token: the next request
// forwards the same one.
TEST_F(RuvoModule, TheBackEndReceivesATokenForTheLoggedInUserAndTheBrowserNone) {
    AllTraces traces;
    ASSERT_EQ(start(keyLines() + "ruvo-lifetime = 300\n"), 0u);
    Browser a(world->handler);
    const time_t before = time(nullptr);
    const Answer first = logIn(a);
    EXPECT_EQ(first.code, zkn_continue) << first.body;
    const std::string token = cookieIn(first.requestHeader("Cookie"), "RuvoToken2");
    ASSERT_FALSE(token.empty()) << first.requestHeader("Cookie");
    const Decoded read = decode(keyFile, token, 2);
    ASSERT_EQ(read.status, 0);
    EXPECT_EQ(read.user, "cn=alice");
    EXPECT_GE(read.expiry, before + 600);
    EXPECT_LE(read.expiry, time(nullptr) + 600);
    EXPECT_FALSE(setsCookie(a, "RuvoToken2")) << testing::PrintToString(a.setCookies());
    for (const auto& [name, value] : first.headers) EXPECT_EQ(value.find(token), std::string::npos) << name;
    EXPECT_EQ(first.body.find(token), std::string::npos);

    const Answer next = a.get("/closed/b.html");
    EXPECT_EQ(cookieIn(next.requestHeader("Cookie"), "RuvoToken2"), token) << "one token per lifetime";

    // The token is a credential: no trace line carries it nor the key
    // file's password.
    const std::string all = traces.text();
    EXPECT_NE(all.find("kvsarnik.module.ruvo"), std::string::npos) << "the module traced";
    EXPECT_EQ(all.find(token.substr(0, 24)), std::string::npos);
    EXPECT_EQ(all.find(kKeyPassword), std::string::npos);
}

// A presented token alone (a browser the daemon has never seen) logs its
// user in with type 0x4C54 ("tokenRUVO") and one success audit record. The
// session is kept under the cookie the browser sent: the same token again
// finds it without another login.
TEST_F(RuvoModule, APresentedTokenLogsTheUserInAndFindsItsSessionAgain) {
    zkntest::LogCapture& log = zkntest::LogCapture::get();
    AllTraces traces;
    ASSERT_EQ(start(keyLines() + "ruvo-lifetime = 300\n"), 0u);
    const std::string token = encode(keyFile, "cn=alice", 900);
    const std::string successes = "zkn.www.authn.ruvo.successful";
    const size_t before = world->audit(successes).size();

    Browser b(world->handler);
    b.setCookie("RuvoToken2", token);
    const Answer atB = b.get("/closed/a.html");
    EXPECT_EQ(atB.code, zkn_continue) << atB.body;
    // The back end gets a token of its own for the session's user.
    const std::string forwarded = cookieIn(atB.requestHeader("Cookie"), "RuvoToken2");
    EXPECT_NE(forwarded, token);
    EXPECT_EQ(decode(keyFile, forwarded, 2).user, "cn=alice");
    std::string audited = world->audit(successes).substr(before);
    EXPECT_NE(audited.find("alice"), std::string::npos) << audited;
    EXPECT_NE(audited.find("tokenRUVO"), std::string::npos) << audited;
    EXPECT_EQ(std::count(audited.begin(), audited.end(), '\n'), 1) << audited;

    Browser again(world->handler);
    again.setCookie("RuvoToken2", token);
    EXPECT_EQ(again.get("/closed/b.html").code, zkn_continue);
    audited = world->audit(successes).substr(before);
    EXPECT_EQ(std::count(audited.begin(), audited.end(), '\n'), 1) << "found by its cookie: " << audited;

    const std::string all = traces.text();
    EXPECT_EQ(all.find(token.substr(0, 24)), std::string::npos);
    for (unsigned long code : log.codes())
        EXPECT_EQ(log.textOf(code).find(token.substr(0, 24)), std::string::npos) << log.textOf(code);
}

// Tokens the host cannot use log nobody in: the login page follows. An
// expired token logs DVZIC0413E; one of another key file DVZIC0412E, which
// names no token.
TEST_F(RuvoModule, ExpiredTokensAndTokensOfOtherKeysAreRefused) {
    ASSERT_EQ(start(keyLines() + "ruvo-lifetime = 300\n"), 0u);
    struct Case {
        const char* what;
        std::string token;
        unsigned long logged;
    } const cases[] = {
        {"expired", encode(keyFile, "cn=alice", -120), DVZIC0413E},
        {"another key file", encode(otherKeyFile, "cn=alice", 600), DVZIC0412E},
        {"not a token", "bm90IGEgdG9rZW4=", DVZIC0412E},
        {"an unknown user", encode(keyFile, "cn=nobody", 600), 0},
    };
    for (const Case& c : cases) {
        zkntest::LogCapture& log = zkntest::LogCapture::get();
        Browser b(world->handler);
        b.setCookie("RuvoToken2", c.token);
        const Answer page = b.get("/closed/a.html");
        EXPECT_NE(page.code, zkn_continue) << c.what;
        if (c.logged != 0) {
            EXPECT_NE(page.body.find("<h1>Log in</h1>"), std::string::npos) << c.what << page.body;
        }
        EXPECT_TRUE(b.cookie(kSession).empty()) << c.what;
        if (c.logged != 0) {
            EXPECT_TRUE(log.has(c.logged)) << c.what;
            const std::string text = log.textOf(c.logged);
            EXPECT_EQ(text.find(c.token.substr(0, 12)), std::string::npos) << text;
        }
        if (c.logged == DVZIC0412E) {
            EXPECT_NE(log.textOf(DVZIC0412E).find("token ''"), std::string::npos) << log.textOf(DVZIC0412E);
        }
    }
    const std::string failures = world->audit("zkn.www.authn.ruvo.unsuccessful");
    EXPECT_NE(failures.find("nobody"), std::string::npos) << "the unknown user's attempt is audited: " << failures;
}

// A session's token is made again once its lifetime has passed; each made
// token is valid for twice the lifetime from its making.
TEST_F(RuvoModule, TheTokenIsMadeAgainAfterItsLifetime) {
    ASSERT_EQ(start(keyLines() + "ruvo-lifetime = 2\n"), 0u);
    Browser a(world->handler);
    // The token's second lies between these two readings of the clock
    // (time() reads the coarse clock, a tick behind the precise one at
    // most: the later reading is a precise one).
    const time_t making = time(nullptr);
    const std::string first = cookieIn(logIn(a).requestHeader("Cookie"), "RuvoToken2");
    ASSERT_FALSE(first.empty());
    const time_t made = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    const Decoded read = decode(keyFile, first, 2);
    EXPECT_GE(read.expiry, making + 4);
    EXPECT_LE(read.expiry, made + 4);
    std::string later;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        later = cookieIn(a.get("/closed/a.html").requestHeader("Cookie"), "RuvoToken2");
        if (later != first) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_NE(later, first) << "a new token after the lifetime";
    EXPECT_GE(time(nullptr), making + 2);
    EXPECT_EQ(decode(keyFile, later, 2).user, "cn=alice");
}

// Sessions of the unauthenticated credential get no token by default; with
// "ruvo-generate-unauth" each request gets a fresh one for
// "unauthenticated".
TEST_F(RuvoModule, UnauthenticatedSessionsGetATokenOnlyWhenAsked) {
    for (const bool generate : {false, true}) {
        const std::string extra = generate ? "ruvo-generate-unauth = true\n" : "";
        // The unauthenticated module, last at level 0, gives every request a
        // session.
        const std::string www = "session = ruvo, sesscookie\nauthentication = ruvo\npost-authzn = ruvo\n";
        const std::string config = "[modules]\nsesscookie = kvzkn-sesscookie-module\nruvo = kvzkn-ruvo2-module\n"
                                   "[authentication-levels:www]\n1 = ruvo\n"
                                   "[sesscookie]\nmax-entries = 100\ntimeout = 600\ninactive-timeout = 600\n"
                                   "http-cookie-name = KV-SESSION\nhttps-cookie-name = KV-SESSION-S\n"
                                   "[ruvo]\nmax-entries = 100\ntimeout = 600\ninactive-timeout = 600\n" +
                                   keyLines() + "ruvo-lifetime = 300\n" + extra;
        world.reset();
        world = std::make_unique<zkntest::ProductWorld>(www, config);
        ASSERT_EQ(world->start(), 0u) << generate;
        Browser b(world->handler);
        const std::string one = cookieIn(b.get("/open/a.html").requestHeader("Cookie"), "RuvoToken2");
        const std::string two = cookieIn(b.get("/open/a.html").requestHeader("Cookie"), "RuvoToken2");
        if (!generate) {
            EXPECT_TRUE(one.empty() && two.empty()) << one;
            continue;
        }
        ASSERT_FALSE(one.empty());
        EXPECT_EQ(decode(keyFile, one, 2).user, "unauthenticated");
        EXPECT_EQ(decode(keyFile, two, 2).user, "unauthenticated");
    }
}

// The version-1 build: the cookie "RuvoToken" by default, tokens of
// version 1 both ways; also after the version-2 build was loaded in the
// same process, as a site that runs both has it.
TEST_F(RuvoModule, TheVersionOneBuildUsesRuvoTokenAndVersionOneTokens) {
    zkntest::LogCapture& log = zkntest::LogCapture::get();
    ASSERT_EQ(start(keyLines() + "ruvo-lifetime = 300\n", "kvzkn-ruvo2-module"), 0u);
    world.reset();
    ASSERT_EQ(start(keyLines() + "ruvo-lifetime = 300\n", "kvzkn-ruvo-module"), 0u);
    Browser a(world->handler);
    const Answer first = logIn(a);
    EXPECT_TRUE(cookieIn(first.requestHeader("Cookie"), "RuvoToken2").empty());
    const std::string token = cookieIn(first.requestHeader("Cookie"), "RuvoToken");
    ASSERT_FALSE(token.empty()) << first.requestHeader("Cookie");
    EXPECT_EQ(decode(keyFile, token, 1).user, "cn=alice");

    Browser b(world->handler);
    b.setCookie("RuvoToken", token);
    EXPECT_EQ(b.get("/closed/a.html").code, zkn_continue);
    // The stanza's cache keys are the session kind's: validating it warns
    // of nothing.
    EXPECT_FALSE(log.has(DVZIC0230W)) << log.textOf(DVZIC0230W);
    EXPECT_NE(world->audit("zkn.www.authn.ruvo.successful").find("tokenRUVO"), std::string::npos);
}

// The key set and the lifetime: each error stops the host's start with its
// messages; a good stash file unlocks the key file.
TEST_F(RuvoModule, KeySetAndLifetimeErrorsStopTheStart) {
    const std::string stash = keyDir + "/ruvo.sth";
    ASSERT_EQ(zkn_write_stash_file(stash.c_str(), kKeyPassword), 0u);
    const std::string shortStash = keyDir + "/short.sth";
    std::ofstream(shortStash) << std::string(128, 'x');
    chmod(shortStash.c_str(), 0600);
    struct Case {
        const char* what;
        std::string stanza;
        std::vector<unsigned long> logged;
        uint32_t status;
    } const cases[] = {
        {"no lifetime", keyLines(), {DVZIC0222E}, DVZIC0224E},
        {"a wrong password", "ruvo-keyfile = " + keyFile + "\nruvo-password = wrong\nruvo-lifetime = 300\n",
         {DVZIC0408E}, DVZIC0409E},
        {"a short stash file", "ruvo-keyfile = " + keyFile + "\nruvo-stash-file = " + shortStash +
                                   "\nruvo-lifetime = 300\n",
         {}, DVZIC0004E},
        {"a missing key file", "ruvo-keyfile = " + keyDir + "/none.kdb\nruvo-password = x\nruvo-lifetime = 300\n",
         {DVZIC0408E}, DVZIC0409E},
        {"a good stash file", "ruvo-keyfile = " + keyFile + "\nruvo-stash-file = " + stash + "\nruvo-lifetime = 300\n",
         {}, 0},
    };
    for (const Case& c : cases) {
        zkntest::LogCapture& log = zkntest::LogCapture::get();
        world.reset();
        const uint32_t status = start(c.stanza);
        EXPECT_EQ(status, c.status) << c.what << ": " << std::hex << status;
        for (unsigned long code : c.logged) EXPECT_TRUE(log.has(code)) << c.what << " " << std::hex << code;
        for (unsigned long code : log.codes())
            EXPECT_EQ(log.textOf(code).find(kKeyPassword), std::string::npos) << log.textOf(code);
        if (std::string(c.what) == "no lifetime") {
            EXPECT_NE(log.textOf(DVZIC0222E).find("ruvo-lifetime"), std::string::npos) << log.textOf(DVZIC0222E);
        }
        if (std::string(c.what) == "a wrong password") {
            EXPECT_NE(log.textOf(DVZIC0408E).find(keyFile), std::string::npos) << log.textOf(DVZIC0408E);
        }
        if (c.status == 0) {
            Browser a(world->handler);
            EXPECT_FALSE(cookieIn(logIn(a).requestHeader("Cookie"), "RuvoToken2").empty()) << c.what;
        }
    }
}

}  // namespace

namespace {

// Logout ends a session kept under its token (its end is audited) and
// clears the browser's token cookie (an empty value, expired at once, for
// the host's domain), so that the browser's next request is not logged in
// from it. A token presented anew is a new login.
TEST_F(RuvoModule, LogoutRemovesTheSessionKeptUnderTheTokenAndClearsTheCookie) {
    ASSERT_EQ(start(keyLines() + "ruvo-lifetime = 300\n"), 0u);
    const std::string token = encode(keyFile, "cn=alice", 900);
    const auto logins = [&] {
        const std::string audited = world->audit("zkn.www.authn.ruvo.successful");
        // Logins, not the end of a session (action 103).
        const std::string login = "\"legacyaction\":105";
        size_t count = 0;
        for (size_t at = audited.find(login); at != std::string::npos; at = audited.find(login, at + 1)) ++count;
        return count;
    };
    Browser b(world->handler);
    b.setCookie("RuvoToken2", token);
    ASSERT_EQ(b.get("/closed/a.html").code, zkn_continue);
    EXPECT_EQ(b.get("/closed/a.html").code, zkn_continue);
    EXPECT_EQ(logins(), 1u);
    const Answer out = b.get("/qzrvlogout");
    EXPECT_NE(world->audit("zkn.www.authn.ruvo.successful").find("userLoggedOut"), std::string::npos);
    std::string cleared;
    for (const auto& [name, value] : out.headers)
        if (name == "Set-Cookie" && value.rfind("RuvoToken2=", 0) == 0) cleared = value;
    EXPECT_EQ(cleared.rfind("RuvoToken2=;", 0), 0u) << cleared;
    EXPECT_NE(cleared.find("Max-Age=0"), std::string::npos) << cleared;
    EXPECT_NE(cleared.find("Path=/"), std::string::npos) << cleared;
    EXPECT_NE(cleared.find("Domain=.example.com"), std::string::npos) << cleared;
    EXPECT_TRUE(b.cookie("RuvoToken2").empty());
    const Answer after = b.get("/closed/a.html");
    EXPECT_NE(after.code, zkn_continue);
    EXPECT_EQ(logins(), 1u) << "the browser's next request logs nobody in";
    b.setCookie("RuvoToken2", token);
    EXPECT_EQ(b.get("/closed/a.html").code, zkn_continue);
    EXPECT_EQ(logins(), 2u) << "a new login";
}

// The session kind needs the authentication kind of its instance.
TEST_F(RuvoModule, TheSessionKindWithoutItsAuthenticationKindFailsTheStart) {
    zkntest::LogCapture& log = zkntest::LogCapture::get();
    const std::string www = "session = ruvo, sesscookie\nauthentication = forms\npost-authzn = forms\n";
    const std::string config = "[modules]\nforms = kvzkn-forms-module\nsesscookie = kvzkn-sesscookie-module\n"
                               "ruvo = kvzkn-ruvo2-module\n[authentication-levels:www]\n1 = forms\n[forms]\n"
                               "[sesscookie]\nmax-entries = 100\ntimeout = 600\ninactive-timeout = 600\n"
                               "http-cookie-name = KV-SESSION\nhttps-cookie-name = KV-SESSION-S\n"
                               "[ruvo]\nmax-entries = 100\ntimeout = 600\ninactive-timeout = 600\n";
    world = std::make_unique<zkntest::ProductWorld>(www, config);
    EXPECT_NE(world->start(), 0u);
    EXPECT_TRUE(log.has(DVZIC0429E));
}

}  // namespace
