// The failover cookie between two web servers of the plug-in: two Apache
// httpd instances (www.alpha.test and www.beta.test), each with its own
// kvsarnikd and instance directory, a python3 echo back end behind "/app/"
// of each (the basic-authentication module supplies the session's user to
// it), and alice with the same password in both policy stores. The servers
// of one cluster hold copies of one failover key; a server of another key
// is another cluster.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "jct_e2e_support.h"
#include "kvtest/token_key_file.h"
#include "pic_msgs.h"
#include "plugin_host.h"
#include "shipped_config.h"
#include "sso_e2e_support.h"

namespace kvsarnikd_test {
namespace {

using jct_e2e::Response;

const char kCookie[] = "KV-ID";
const char kSession[] = "KV-SARNIK-H-session-id";
const char kSupplied[] = "Supplied-pw-1";
const char kSuccesses[] = "zkn.protected.authn.failovercookie.successful";
const char kFailures[] = "zkn.protected.authn.failovercookie.unsuccessful";

/* The value a Set-Cookie header gives ("<none>" without one). */
std::string valueOf(const std::string& setCookie) {
    if (setCookie.empty()) return "<none>";
    const size_t eq = setCookie.find('=');
    return setCookie.substr(eq + 1, setCookie.find(';') - eq - 1);
}

class FailoverTwoHosts : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = jct_e2e::missingPrerequisite();
        if (!missing.empty()) GTEST_SKIP() << "needs " << missing;
        char pattern[] = "/tmp/zkn_failover_keys_XXXXXX";
        keyDir = mkdtemp(pattern);
        chmod(keyDir.c_str(), 0755);
        key = kvtest::writeTokenKeyFile(keyDir + "/failover.key");
    }
    void TearDown() override {
        b.reset();
        a.reset();
        std::error_code ignored;
        if (!keyDir.empty()) std::filesystem::remove_all(keyDir, ignored);
    }

    /* A host of the shipped configuration with the failover-cookie module
     * over a copy of that key, more [failovercookie] keys, and the Basic
     * header of the session's user for the back end. */
    void startHost(PluginHost& h, const std::string& keyFile,
                   const std::vector<std::pair<std::string, std::string>>& failover = {}) {
        ASSERT_NO_FATAL_FAILURE(h.prepare());
        ShippedConfig shipped;
        shipped.set("modules", "failovercookie", "kvzkn-failovercookie-module")
            .set("protected", "authentication", "failovercookie, forms")
            .set("protected", "post-authzn", "forms, failovercookie, ba")
            .set("authentication-levels", "1", "forms, failovercookie")
            .set("failovercookie", "failover-cookies-keyfile", h.keyCopy(keyFile, "failover.key"))
            .set("ba", "add-hdr", "supply")
            .set("ba", "supply-password", kSupplied);
        for (const auto& [k, v] : failover) shipped.set("failovercookie", k, v);
        h.configure(shipped.hostModuleLists(), std::string("failover-password = ") + KV_FOCOOKIE_MODULE + "\n",
                    shipped.moduleStanzas() + shipped.stanzas({"failovercookie", "failovercookie-add-attributes"}));
        ASSERT_NO_FATAL_FAILURE(h.addAlice(sso_e2e::kPassword, {"/cgi-bin", "/app"}));
        ASSERT_NO_FATAL_FAILURE(h.addEchoBackend());
        ASSERT_NO_FATAL_FAILURE(h.start());
    }

    /* A browser that holds nothing but that failover cookie for the host. */
    static std::unique_ptr<sso_e2e::Browser> onlyTheCookie(const PluginHost& h, const std::string& value) {
        auto browser = std::make_unique<sso_e2e::Browser>(std::vector<sso_e2e::Server*>{});
        browser->setCookie(h.host.substr(h.host.find('.') + 1), kCookie, value);
        return browser;
    }

    /* The back end saw alice: the Basic header the module supplies. */
    static bool backEndSawAlice(const Response& r) {
        if (r.status != 200) return false;
        const jct_e2e::Echo echo(r.body);
        return "authorization: " + echo.value("authorization") + "\r\n" ==
               sso_e2e::basicAuthorization("alice", kSupplied);
    }

    std::string keyDir, key;
    std::unique_ptr<PluginHost> a, b;
};

// After the forms login at www.alpha.test the response sets the failover
// cookie (the token without its tag, path "/", HttpOnly). That cookie alone
// at www.beta.test gives alice a session of her own there, of the failover
// type (the success record names alice and the type), and the back end
// sees her. With activity checking every 2 seconds a request after the
// interval gets a refreshed value, which www.beta.test takes as well; the
// logout at www.alpha.test sets the cookie empty. No cookie value appears
// in any message or trace of either host at the highest trace level.
TEST_F(FailoverTwoHosts, TheCookieOfALoginAtOneHostLogsTheUserInAtTheOther) {
    a = std::make_unique<PluginHost>("www.alpha.test");
    b = std::make_unique<PluginHost>("www.beta.test");
    ASSERT_NO_FATAL_FAILURE(startHost(*a, key,
                                      {{"failover-update-cookie", "2"},
                                       {"failover-require-activity-timestamp-validation", "true"}}));
    ASSERT_NO_FATAL_FAILURE(startHost(*b, key));

    sso_e2e::Browser browser({});
    ASSERT_NO_FATAL_FAILURE(pluginLogIn(browser, *a, sso_e2e::kPassword, "/app/start"));
    const Response first = browser.get(a->url("/app/start"));
    ASSERT_TRUE(backEndSawAlice(first)) << first.describe() << a->diagnostics();
    const std::string sessionAtA = browser.cookie(a->host, kSession);
    const std::string set = browser.lastSetCookie(kCookie);
    const std::string value = valueOf(set);
    ASSERT_GT(value.size(), 40u) << set << a->diagnostics();
    EXPECT_NE(value.rfind("KV-ID", 0), 0u) << "no tag in the cookie: " << set;
    EXPECT_NE(set.find("; Path=/"), std::string::npos) << set;
    EXPECT_NE(set.find("HttpOnly"), std::string::npos) << set;

    const size_t before = b->audit(kSuccesses).size();
    auto atB = onlyTheCookie(*b, value);
    const Response there = atB->get(b->url("/app/orders"));
    EXPECT_TRUE(backEndSawAlice(there)) << there.describe() << b->diagnostics();
    EXPECT_FALSE(atB->cookie(b->host, kSession).empty()) << "a session of its own at B";
    EXPECT_TRUE(zkntest::eventually_contains(b->instance.auditDir() + "/" + kSuccesses + ".log", "alice", 60));
    const std::string audited = b->audit(kSuccesses).substr(before);
    EXPECT_NE(audited.find("alice"), std::string::npos) << audited;
    EXPECT_NE(audited.find("\"dvtrc legacyaction\":\"" + std::to_string(0x464F) + "\""), std::string::npos)
        << "the failover type: " << audited;
    EXPECT_TRUE(backEndSawAlice(atB->get(b->url("/app/next")))) << "the session serves on";

    // Activity checking: a request after the interval gets a new value.
    std::string refreshed = value;
    const auto begun = std::chrono::steady_clock::now();
    while (refreshed == value && std::chrono::steady_clock::now() - begun < std::chrono::seconds(120)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const Response again = browser.get(a->url("/app/again"));
        ASSERT_TRUE(backEndSawAlice(again)) << again.describe() << a->diagnostics();
        refreshed = browser.cookie(a->host, kCookie);
    }
    EXPECT_NE(refreshed, value) << "refreshed after the interval";
    EXPECT_GT(refreshed.size(), 40u);
    auto refreshedAtB = onlyTheCookie(*b, refreshed);
    EXPECT_TRUE(backEndSawAlice(refreshedAtB->get(b->url("/app/refreshed"))));

    const Response out = browser.get(a->url("/qzrvlogout"));
    EXPECT_EQ(out.status, 200) << out.describe();
    const std::string emptied = browser.lastSetCookie(kCookie);
    EXPECT_EQ(valueOf(emptied), "") << emptied;
    EXPECT_EQ(browser.cookie(a->host, kCookie), "");

    // Session cookies: the identifier part names the session in messages;
    // the rest is what makes the cookie unforgeable.
    const std::string sessionAtB = atB->cookie(b->host, kSession);
    ASSERT_GT(sessionAtA.size(), 40u);
    ASSERT_GT(sessionAtB.size(), 40u);
    for (PluginHost* h : {a.get(), b.get()}) {
        const std::string all = h->everything();
        EXPECT_NE(all.find("kvsarnik.module.failovercookie"), std::string::npos) << h->host << ": traced";
        for (const std::string& secret : {value.substr(0, 24), refreshed.substr(0, 24), value.substr(value.size() - 24),
                                          refreshed.substr(refreshed.size() - 24), sessionAtA.substr(24, 20),
                                          sessionAtA.substr(sessionAtA.size() - 20), sessionAtB.substr(24, 20),
                                          sessionAtB.substr(sessionAtB.size() - 20)}) {
            const size_t at = all.find(secret);
            EXPECT_EQ(at, std::string::npos) << h->host << ": " << all.substr(all.rfind('\n', at) + 1, 300);
        }
    }
}

// A server of another failover key is another cluster: its cookie brings
// the login page at www.beta.test, with a failure record of the module
// (status DVZIC0002E), and no session; the back end is not reached.
TEST_F(FailoverTwoHosts, ACookieOfAnotherKeyIsRefused) {
    a = std::make_unique<PluginHost>("www.alpha.test");
    b = std::make_unique<PluginHost>("www.beta.test");
    ASSERT_NO_FATAL_FAILURE(startHost(*a, kvtest::writeTokenKeyFile(keyDir + "/other.key")));
    ASSERT_NO_FATAL_FAILURE(startHost(*b, key));

    sso_e2e::Browser browser({});
    ASSERT_NO_FATAL_FAILURE(pluginLogIn(browser, *a, sso_e2e::kPassword, "/app/start"));
    ASSERT_TRUE(backEndSawAlice(browser.get(a->url("/app/start"))));
    const std::string value = browser.cookie(a->host, kCookie);
    ASSERT_GT(value.size(), 40u) << a->diagnostics();

    const size_t before = b->audit(kFailures).size();
    const size_t backEndBefore = b->backend->requests().size();
    auto atB = onlyTheCookie(*b, value);
    const Response refused = atB->get(b->url("/app/orders"));
    EXPECT_NE(refused.body.find("<h1>Log in</h1>"), std::string::npos) << refused.describe();
    EXPECT_EQ(b->backend->requests().size(), backEndBefore) << "the back end was not reached";
    EXPECT_TRUE(atB->cookie(b->host, kSession).empty());
    std::string audited;
    for (int i = 0; i < 600 && audited.empty(); ++i) {
        audited = b->audit(kFailures).substr(std::min(before, b->audit(kFailures).size()));
        if (audited.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_NE(audited.find("\"dvtrc status\":\"" + std::to_string(DVZIC0002E) + "\""), std::string::npos)
        << "DVZIC0002E: " << audited;
    EXPECT_EQ(b->audit(kSuccesses).find("alice"), std::string::npos) << b->audit(kSuccesses);
}

}  // namespace
}  // namespace kvsarnikd_test
