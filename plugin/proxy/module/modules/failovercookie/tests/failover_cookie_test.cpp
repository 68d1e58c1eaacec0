// The failover-cookie module through kvsarnikd's road in this process, over
// the forms login and session-cookie modules: the cookie a login issues,
// the session it alone makes again (another server, a restart), its
// refresh, its end at logout, refused cookies, and the same cookie made and
// read the way the reverse proxy makes and reads it with the same key file.
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "azn.h"
#include "kv/kv_trace.h"
#include "kv/olq.h"
#include "kv/ytauthn.h"
#include "kvtest/token_key_file.h"
#include "pic_msgs.h"
#include "product_world.h"
#include "webcore/cdsso.h"
#include "webcore/failover/dvw_failover.h"
#include "webcore/kvw_config.h"
#include "zkn/module/zkn_session.h"
#include "zkn/msg/zkn_web_trans_answer.h"
#include "zkn_all_traces.h"
#include "zkn_log_capture.h"

namespace {

using zkntest::Answer;
using zkntest::Browser;

constexpr const char* kCookie = "KV-ID";
constexpr const char* kSession = "KV-SESSION";

const std::string kWWW =
    "session = sesscookie\nauthentication = failovercookie, forms\npre-authzn = forms, acct-mgmt\n"
    "post-authzn = forms, failovercookie\n";

using zkntest::AllTraces;

/* The failover key, the session timings and the cookie the way the
 * installation ships them; more: further lines of the module stanza. */
std::string config(const std::string& keyFile, const std::string& more) {
    return "[modules]\nforms = kvzkn-forms-module\nsesscookie = kvzkn-sesscookie-module\n"
           "failovercookie = kvzkn-failovercookie-module\nacct-mgmt = kvzkn-acct-mgmt-module\n"
           "[authentication-levels:www]\n1 = forms, failovercookie\n"
           "[forms]\n"
           "[acct-mgmt]\npassword-change-form = passwd.html\npassword-change-form-uri = /qzrvpasswd.form\n"
           "password-change-uri = /qzrvpasswd\npassword-change-success = passwd_success.html\n"
           "password-change-failure = passwd_failure.html\nlogout-success = logout.html\n"
           "help-uri = /qzrvhelp\nhelp-page = help.html\n"
           "[sesscookie]\nmax-entries = 100\ntimeout = 600\ninactive-timeout = 600\n"
           "http-cookie-name = KV-SESSION\nhttps-cookie-name = KV-SESSION-S\n"
           "[failovercookie]\n" + more +
           "failover-cookies-keyfile = " + keyFile + "\nfailover-cookie-lifetime = 60\n"
           "enable-failover-cookie-for-domain = no\nuse-utf8 = yes\ntagvalue-prefix = tagvalue_\n"
           "failover-require-lifetime-timestamp-validation = yes\n"
           "failover-require-activity-timestamp-validation = no\n"
           "httponly-kvsarnik-cookies = true\nuse-same-cookie = true\n"
           "[failovercookie-add-attributes]\nsession-lifetime-timestamp = add\nsession-activity-timestamp = add\n"
           "[error-pages]\ndefault = error.html\n0x35f0205d = login_success.html\n";
}

/* A configuration file the way the reverse proxy's [failover] stanza reads,
 * and its handle over the utility library's own file reader. */
const kvw_config_interface_s kFileInterface = {kvw_load_entry, kvw_release_entry_data, kvw_load_stanza,
                                               kvw_release_stanza_data};

class FailoverCookie : public testing::Test {
protected:
    void SetUp() override { setenv("KV_TRACE_LEVELS", "*=9", 1); }
    void TearDown() override {
        world.reset();
        kvreg_adapter_close();
        cdsso_set_use_ecbdes(0);
        unsetenv("KV_TRACE_LEVELS");
    }

    /* Starts the host; the status of its start. The failover login's
     * mechanism comes from the utility library's authentication modules. */
    uint32_t start(const std::string& more = "http-cookie-name = KV-ID\nhttps-cookie-name = KV-ID\n"
                                             "failover-update-cookie = -1\n",
                   const std::string& plugins = "") {
        char pattern[] = "/tmp/zkn_fo_XXXXXX";
        keyDir = mkdtemp(pattern);
        keyFile = kvtest::writeTokenKeyFile(keyDir + "/failover.key");
        world = std::make_unique<zkntest::ProductWorld>(kWWW, config(keyFile, more));
        if (!plugins.empty()) {
            // Lines of the global stanza the world writes first: the file is
            // read again with them.
            std::string text = zkntest::readAll(world->road.config);
            text.insert(text.find("[kvweb-plugins]\n") + 16, plugins);
            world->road.configMgr.shutdown();
            std::ofstream(world->road.config) << text;
            EXPECT_EQ(world->road.configMgr.initialize(world->road.config.c_str()), 0u);
        }
        std::vector<ytauthn_entry_t> mechanisms = {{"failover-password", KV_FOCOOKIE_MODULE}};
        std::vector<ytauthn_entry_t> levels = {{"level", "unauthenticated"}, {"level", "password"}};
        ytauthn_stanza_t mechanismStanza{static_cast<uint32_t>(mechanisms.size()), mechanisms.data()};
        ytauthn_stanza_t levelStanza{static_cast<uint32_t>(levels.size()), levels.data()};
        unsigned long status = 1;
        ytauthn_init(&mechanismStanza, &levelStanza, &status);
        EXPECT_EQ(status, 0u);
        // The failover login finds the cookie's user in the registry, as
        // the daemon does at its start.
        EXPECT_EQ(kvreg_adapter_open(world->road.store.c_str(), nullptr), static_cast<unsigned long>(OLQ_S_OK));
        return world->start();
    }
    /* The login's redirect and the first authorized request after it,
     * which issues the failover cookie: that request's answer. */
    Answer logIn(Browser& b) {
        const Answer page = b.get("/closed/a.html");
        const auto [path, query] = zkntest::actionOf(page.body);
        const Answer login = b.post(path, zkntest::loginForm(page.body, "alice", zkntest::kAlicePassword), {}, query);
        EXPECT_EQ(login.code, zkn_send_rsp_to_client) << login.body;
        return b.get("/closed/a.html");
    }
    /* The Set-Cookie lines of the failover cookie among those received. */
    static std::vector<std::string> failoverSets(const Browser& b) {
        std::vector<std::string> out;
        for (const std::string& line : b.setCookies())
            if (line.rfind(std::string(kCookie) + "=", 0) == 0) out.push_back(line);
        return out;
    }
    static std::string valueOf(const std::string& setCookie) {
        const size_t eq = setCookie.find('=');
        return setCookie.substr(eq + 1, setCookie.find(';') - eq - 1);
    }
    /* The session the browser's session cookie names. */
    static ZKNSession* sessionOf(const Browser& b) {
        const std::string value = b.cookie(kSession);
        if (value.size() < 24) return nullptr;
        ZKNSession* session = nullptr;
        if (ZKNSession::locateSession(ZKNStringRef(value.c_str(), 24), &session) != 0) return nullptr;
        return session;
    }
    /* The reverse proxy's handle over a [failover] stanza with this key. */
    void* proxyHandle(const std::string& key) {
        const std::string path = keyDir + "/proxy.conf";
        std::ofstream(path) << "[failover]\nfailover-cookies-keyfile = " << key
                            << "\nfailover-cookie-lifetime = 60\nenable-failover-cookie-for-domain = no\n"
                               "failover-update-cookie = -1\nuse-utf8 = yes\n"
                               "failover-require-lifetime-timestamp-validation = yes\n"
                               "failover-require-activity-timestamp-validation = no\n"
                               "[failover-add-attributes]\nsession-lifetime-timestamp = add\n"
                               "session-activity-timestamp = add\n";
        void* handle = nullptr;
        EXPECT_EQ(dvw_initialize_failover_handle3(path.c_str(), &kFileInterface, "failover", nullptr, 2, kCookie,
                                                  &handle),
                  0u);
        return handle;
    }

    std::unique_ptr<zkntest::ProductWorld> world;
    std::string keyDir, keyFile;
};

// The first authorized request after the login sets the failover cookie:
// the token without its tag,
// on path "/", HttpOnly as the stanza asks. That cookie alone, in a browser
// the daemon has never seen, gives a session of the failover type for
// alice with one success audit record; the session then lives on its own
// cookie and no second failover cookie is issued while nothing changes.
TEST_F(FailoverCookie, TheLoginIssuesTheCookieAndTheCookieAloneLogsInAgain) {
    AllTraces traces;
    ASSERT_EQ(start(), 0u);
    Browser a(world->handler);
    const Answer first = logIn(a);
    EXPECT_EQ(first.code, zkn_continue) << first.body;
    std::vector<std::string> sets = failoverSets(a);
    ASSERT_EQ(sets.size(), 1u) << testing::PrintToString(a.setCookies());
    const std::string value = valueOf(sets[0]);
    EXPECT_GT(value.size(), 40u) << sets[0];
    EXPECT_NE(value.rfind("KV-ID", 0), 0u) << "no tag in the cookie: " << sets[0];
    EXPECT_NE(sets[0].find("; Path=/"), std::string::npos) << sets[0];
    EXPECT_NE(sets[0].find("HttpOnly"), std::string::npos) << sets[0];
    EXPECT_EQ(sets[0].find("Domain"), std::string::npos) << sets[0];
    EXPECT_EQ(a.get("/closed/a.html").code, zkn_continue);
    EXPECT_EQ(failoverSets(a).size(), 1u) << "nothing changed: no new cookie";

    const std::string successes = "zkn.www.authn.failovercookie.successful";
    const size_t before = world->audit(successes).size();
    Browser b(world->handler);
    b.setCookie(kCookie, value);
    const Answer atB = b.get("/closed/a.html");
    EXPECT_EQ(atB.code, zkn_continue) << atB.body;
    ASSERT_FALSE(b.cookie(kSession).empty()) << "a session of its own";
    ZKNSession* session = sessionOf(b);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->getAuthType(), 0x464Fu);
    const ZKNStringRef* user = session->userName();
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(std::string(user->getData(), static_cast<size_t>(user->getLen())), "alice");
    EXPECT_GT(session->getLifetimeExpirationTime(), static_cast<long>(time(nullptr)));
    session->unlock();
    const std::string audited = world->audit(successes).substr(before);
    EXPECT_NE(audited.find("alice"), std::string::npos) << audited;
    EXPECT_EQ(std::count(audited.begin(), audited.end(), '\n'), 1) << audited;
    EXPECT_EQ(b.get("/closed/b.html").code, zkn_continue) << "the new session serves on";

    // The cookie is a credential: no trace line of the runs carries it.
    const std::string all = traces.text();
    EXPECT_NE(all.find("kvsarnik.module.failovercookie"), std::string::npos) << "the module traced";
    EXPECT_EQ(all.find(value.substr(0, 24)), std::string::npos);
    EXPECT_EQ(all.find(zkntest::kAlicePassword), std::string::npos);
}

// Refused cookies leave the request to the login page, each with a failure
// audit record: garbage, a cut token, a token of another key, and one whose
// lifetime stamp has passed.
TEST_F(FailoverCookie, RefusedCookiesGetTheLoginPageAndAreAudited) {
    ASSERT_EQ(start(), 0u);
    Browser a(world->handler);
    logIn(a);
    ASSERT_EQ(failoverSets(a).size(), 1u);
    const std::string good = valueOf(failoverSets(a)[0]);

    // The reverse proxy's handle with the same key makes the other forms.
    void* proxy = proxyHandle(keyFile);
    ASSERT_NE(proxy, nullptr);
    azn_creds_h_t alice = 0;
    ASSERT_EQ(dvw_failover_cookie_authenticate2(proxy, good.c_str(), good.size(), nullptr, 0, nullptr, "", "", nullptr,
                                                &alice, nullptr, nullptr),
              0u);
    char* expired = nullptr;
    size_t expiredLength = 0;
    const time_t now = time(nullptr);
    ASSERT_EQ(dvw_generate_failover_cookie_contents2(proxy, alice, now - 100, now - 10, now + 600, &expired,
                                                     &expiredLength, nullptr),
              0u);
    const std::string stale = std::string(expired, expiredLength).substr(6);
    free(expired);
    azn_creds_delete(&alice);
    dvw_release_failover_handle(&proxy);

    const std::string failures = "zkn.www.authn.failovercookie.unsuccessful";
    struct Case {
        const char* what;
        std::string value;
    } const cases[] = {
        {"garbage", "garbage"},
        {"cut", good.substr(0, good.size() / 2)},
        {"tampered", good.substr(0, 30) + (good[30] == 'A' ? "B" : "A") + good.substr(31)},
        {"expired", stale},
    };
    for (const Case& c : cases) {
        const size_t before = world->audit(failures).size();
        Browser b(world->handler);
        b.setCookie(kCookie, c.value);
        const Answer page = b.get("/closed/a.html");
        EXPECT_NE(page.body.find("<h1>Log in</h1>"), std::string::npos) << c.what << page.body;
        EXPECT_TRUE(b.cookie(kSession).empty()) << c.what;
        EXPECT_GT(world->audit(failures).size(), before) << c.what;
    }
}

// A token made by the reverse proxy's handle from the same key file logs
// the user in here; the plug-in's token is accepted by the reverse proxy's
// reader. A key file of its own is another cluster: its tokens are refused
// on both sides.
TEST_F(FailoverCookie, TokensOfTheReverseProxyAndThePlugInAreInterchangeable) {
    ASSERT_EQ(start(), 0u);
    Browser a(world->handler);
    logIn(a);
    ASSERT_EQ(failoverSets(a).size(), 1u);
    const std::string pluginValue = valueOf(failoverSets(a)[0]);

    void* proxy = proxyHandle(keyFile);
    ASSERT_NE(proxy, nullptr);
    azn_creds_h_t read = 0;
    time_t lifetime = 0;
    ASSERT_EQ(dvw_failover_cookie_authenticate2(proxy, pluginValue.c_str(), pluginValue.size(), nullptr, 0, nullptr,
                                                "", "", nullptr, &read, nullptr, &lifetime),
              0u);
    azn_string_t principal = nullptr;
    ASSERT_EQ(azn_creds_get_attr_value_string(read, 0, azn_cred_principal_name, &principal), 0u);
    EXPECT_STREQ(principal, "alice");
    azn_release_string(&principal);
    EXPECT_GT(lifetime, time(nullptr));

    // The proxy sends its token without the tag as well.
    char* made = nullptr;
    size_t length = 0;
    const time_t now = time(nullptr);
    ASSERT_EQ(dvw_generate_failover_cookie_contents2(proxy, read, now, now + 600, now + 600, &made, &length, nullptr),
              0u);
    const std::string proxyValue = std::string(made, length).substr(6);
    free(made);
    azn_creds_delete(&read);
    dvw_release_failover_handle(&proxy);
    Browser b(world->handler);
    b.setCookie(kCookie, proxyValue);
    EXPECT_EQ(b.get("/closed/a.html").code, zkn_continue);
    ZKNSession* session = sessionOf(b);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->getAuthType(), 0x464Fu);
    session->unlock();

    // Another cluster's key: the process holds one failover key, so the
    // other cluster's handle takes it over while it cuts its token, and the
    // handle over this cluster's key puts it back.
    void* other = proxyHandle(kvtest::writeTokenKeyFile(keyDir + "/other.key"));
    ASSERT_NE(other, nullptr);
    azn_creds_h_t alice = 0;
    EXPECT_NE(dvw_failover_cookie_authenticate2(other, proxyValue.c_str(), proxyValue.size(), nullptr, 0, nullptr, "",
                                                "", nullptr, &alice, nullptr, nullptr),
              0u)
        << "refused under the other key";
    if (alice != 0) azn_creds_delete(&alice);
    ZKNSession* own = sessionOf(a);
    ASSERT_NE(own, nullptr);
    made = nullptr;
    const unsigned long cut = dvw_generate_failover_cookie_contents2(
        other, static_cast<azn_creds_h_t>(own->getCredential()), now, now + 600, now + 600, &made, &length, nullptr);
    own->unlock();
    ASSERT_EQ(cut, 0u);
    const std::string foreign = std::string(made, length).substr(6);
    free(made);
    dvw_release_failover_handle(&other);
    void* back = proxyHandle(keyFile);
    ASSERT_NE(back, nullptr);
    dvw_release_failover_handle(&back);
    Browser c(world->handler);
    c.setCookie(kCookie, foreign);
    EXPECT_NE(c.get("/closed/a.html").body.find("<h1>Log in</h1>"), std::string::npos) << "another cluster's token";
    Browser d(world->handler);
    d.setCookie(kCookie, proxyValue);
    EXPECT_EQ(d.get("/closed/a.html").code, zkn_continue) << "this cluster's key is back";
}

// With activity checking a request after the update interval gets a
// refreshed cookie (a new value, the same user), and the session records
// when the next refresh is due; logout empties the cookie.
TEST_F(FailoverCookie, TheCookieIsRefreshedAfterTheIntervalAndEmptiedAtLogout) {
    ASSERT_EQ(start("http-cookie-name = KV-ID\nhttps-cookie-name = KV-ID\nfailover-update-cookie = 1\n"), 0u);
    Browser a(world->handler);
    logIn(a);
    ASSERT_EQ(failoverSets(a).size(), 1u);
    const std::string first = valueOf(failoverSets(a)[0]);
    // The refresh comes with the first request after the interval; the
    // machine may be slow, so ask until it comes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (failoverSets(a).size() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(a.get("/closed/a.html").code, zkn_continue);
    }
    ASSERT_GE(failoverSets(a).size(), 2u);
    const std::string refreshed = valueOf(failoverSets(a).back());
    EXPECT_NE(refreshed, first);
    const std::string shared = zkntest::marshalledForOthers(a.cookie(kSession).substr(0, 24));
    EXPECT_NE(shared.find("failover-cookie.cache-timestamp"), std::string::npos) << shared;
    EXPECT_NE(shared.find("failover-cookie.auth-level=0x1"), std::string::npos) << shared;

    Browser b(world->handler);
    b.setCookie(kCookie, refreshed);
    EXPECT_EQ(b.get("/closed/a.html").code, zkn_continue) << "the refreshed value logs in";

    const size_t sent = failoverSets(a).size();
    const Answer out = a.get("/qzrvlogout");
    EXPECT_NE(out.body.find("<h1>Logged out</h1>"), std::string::npos) << out.body;
    ASSERT_EQ(failoverSets(a).size(), sent + 1);
    EXPECT_EQ(valueOf(failoverSets(a).back()), "") << failoverSets(a).back();
    EXPECT_NE(failoverSets(a).back().find("; Path=/"), std::string::npos) << failoverSets(a).back();
    EXPECT_TRUE(a.cookie(kCookie).empty());
}

// The cookie's name is required; the weaker token coding of earlier
// releases is taken only when asked for, with a warning naming the key.
TEST_F(FailoverCookie, ConfigurationErrorsAndTheTokenCodingSwitch) {
    zkntest::LogCapture& log = zkntest::LogCapture::get();
    EXPECT_NE(start("failover-update-cookie = -1\n"), 0u) << "no http-cookie-name";
    world.reset();

    log.clear();
    ASSERT_EQ(start(), 0u);
    EXPECT_TRUE(log.has(DVZIC0223W)) << "the missing switch is defaulted to false";
    EXPECT_FALSE(log.has(DVZIC4088W));
    world.reset();

    log.clear();
    ASSERT_EQ(start("http-cookie-name = KV-ID\nhttps-cookie-name = KV-ID\nfailover-update-cookie = -1\n",
                    "pre-410-compatible-tokens = true\n"),
              0u);
    EXPECT_TRUE(log.has(DVZIC4088W));
    EXPECT_NE(log.textOf(DVZIC4088W).find("pre-410-compatible-tokens"), std::string::npos);
    Browser a(world->handler);
    logIn(a);
    ASSERT_EQ(failoverSets(a).size(), 1u) << "the old coding still works";
    Browser b(world->handler);
    b.setCookie(kCookie, valueOf(failoverSets(a)[0]));
    EXPECT_EQ(b.get("/closed/a.html").code, zkn_continue);
}

}  // namespace
