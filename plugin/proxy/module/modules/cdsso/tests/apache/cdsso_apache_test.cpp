// Cross-domain single sign-on end to end: two Apache httpd instances with
// the glue module, each with its own kvsarnikd and instance directory
// (www.alpha.test and www.beta.test), and one vortaned (proxy.gamma.test)
// with its echo back end, all reached on 127.0.0.1 with the host's name in
// "Host". One key file written by xdomkeygen is every pair's shared key;
// each server has alice with the same password in its own policy store.
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jct_e2e_support.h"
#include "kvtest/token_seconds.h"
#include "kvtest/token_spellings.h"
#include "kvsarnikd_instance.h"
#include "plugin_host.h"
#include "shipped_config.h"
#include "sso_e2e_support.h"
#include "webcore/cdsso.h"
#include "zkntest/apache_server.h"
#include "zkn/proxyif/zkn_worker_pool.h"

namespace kvsarnikd_test {
namespace {

using jct_e2e::Response;

class CrossDomainApache : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = jct_e2e::missingPrerequisite();
        if (!missing.empty()) GTEST_SKIP() << "needs " << missing;
        char pattern[] = "/tmp/zkn_cdsso_keys_XXXXXX";
        keyDir = mkdtemp(pattern);
        chmod(keyDir.c_str(), 0755);
        key = keyDir + "/peer.key";
        const daemon_test::RunResult made =
            daemon_test::run_program({daemon_test::Instance::binary("proxy-server/xdomkeygen"), key}, {}, keyDir);
        ASSERT_EQ(made.status, 0) << made.out << made.err;
    }
    void TearDown() override {
        b.reset();
        a.reset();
        proxy.reset();
        std::error_code ignored;
        if (!keyDir.empty()) std::filesystem::remove_all(keyDir, ignored);
    }

    /* Starts a plug-in host with the module, its [cdsso] lines and the
     * token mechanisms; peers share the one key. */
    void startHost(PluginHost& h, const std::string& cdsso) {
        ASSERT_NO_FATAL_FAILURE(h.prepare());
        const std::string copy = h.keyCopy(key, "peer.key");
        h.addMappingLibrary();

        ShippedConfig shipped;
        shipped.set("modules", "cdsso", "kvzkn-cdsso-module")
            .set("protected", "authentication", "cdsso, forms")
            .set("protected", "post-authzn", "forms, cdsso")
            .set("authentication-levels", "1", "forms, cdsso");
        const std::string stanzas = shipped.moduleStanzas() + "[cdsso]\n" + cdsso +
                                    "[cdsso-domain-keys]\nalpha.test = " + copy + "\nbeta.test = " + copy +
                                    "\ngamma.test = " + copy + "\n";
        const std::string mechanisms = "sso-create = " + sso_e2e::module("tokenmint/libtokenmint.so") +
                                       "\nsso-consume = " + sso_e2e::module("tokenredeem/libtokenredeem.so") + "\n";
        h.configure(shipped.hostModuleLists(), mechanisms, stanzas);
        ASSERT_NO_FATAL_FAILURE(h.addAlice(sso_e2e::kPassword, {"/cgi-bin", "/qzrvcdsso"}));
        ASSERT_NO_FATAL_FAILURE(h.start());
    }

    /* vortaned as proxy.gamma.test, making and taking cross-domain tokens
     * with the same key. */
    void startProxy() {
        proxy = std::make_unique<sso_e2e::Server>("proxy.gamma.test", keyDir);
        proxy->instance().set("cdsso", "cdsso-create", "both");
        proxy->instance().set("cdsso", "cdsso-auth", "both");
        proxy->instance().set("cdsso", "clean-cdsso-urls", "yes");
        proxy->instance().setStanza("cdsso-peers", {"alpha.test = " + key, "beta.test = " + key});
        ASSERT_TRUE(proxy->start()) << proxy->log();
    }

    /* Alice logs in at vortaned through its login form. */
    void logInAtProxy(sso_e2e::Browser& browser) {
        const Response prompt = browser.get(proxy->url("/app/start"));
        ASSERT_NE(prompt.body.find("qzrvlogin.form"), std::string::npos) << prompt.describe() << proxy->log();
        const Response in =
            browser.follow(browser.login(proxy->url("/qzrvlogin.form"), "alice", sso_e2e::kPassword));
        ASSERT_EQ(in.status, 200) << in.describe() << proxy->log();
    }

    /* Alice logs in at the host through its login form. */
    static void logIn(sso_e2e::Browser& browser, PluginHost& h) { pluginLogIn(browser, h, sso_e2e::kPassword); }

    static bool servedByEcho(const Response& r) { return r.status == 200 && r.body.rfind("method=", 0) == 0; }

    std::string keyDir, key;
    std::unique_ptr<PluginHost> a, b;
    std::unique_ptr<sso_e2e::Server> proxy;
};

// A logged-in user of www.alpha.test asks it for "/qzrvcdsso?<URL on
// www.beta.test>" and is sent there by the auto-post page (form redirects
// on, minimum size 10); www.beta.test turns the post into a GET of the URL
// the application receives without the token's arguments or a body, and
// alice has a session there. From www.beta.test (form redirects on, but a
// minimum size no URL reaches) the way back is a 302 with "?referer&token",
// which logs her in at www.alpha.test; the same token a second time gets
// the login page.
TEST_F(CrossDomainApache, UsersMoveBetweenPlugInHostsByPostAndByRedirect) {
    a = std::make_unique<PluginHost>("www.alpha.test");
    b = std::make_unique<PluginHost>("www.beta.test");
    ASSERT_NO_FATAL_FAILURE(startHost(*a, "enable-form-redirects = true\nform-redirect-minimum-size = 10\n"));
    ASSERT_NO_FATAL_FAILURE(startHost(*b, "enable-form-redirects = true\nform-redirect-minimum-size = 100000\n"));

    sso_e2e::Browser browser({});
    ASSERT_NO_FATAL_FAILURE(logIn(browser, *a));
    const std::string target = b->url("/cgi-bin/echo?x=1");
    const Response page = browser.get(a->url("/qzrvcdsso?" + target));
    ASSERT_EQ(page.status, 200) << page.describe() << a->diagnostics();
    const std::string action = pageAttribute(page.body, "action=");
    EXPECT_EQ(action, target + "&KV-CDSSO-POST=1") << page.body;
    EXPECT_EQ(pageHidden(page.body, "KV-REFERER"), "www.alpha.test") << page.body;
    const std::string token = pageHidden(page.body, "KV-ID");
    ASSERT_GT(token.size(), 20u) << page.body;

    const Response posted =
        browser.post(action, "KV-REFERER=www.alpha.test&KV-ID=" + formEncode(htmlUnescaped(token)));
    ASSERT_TRUE(servedByEcho(posted)) << posted.describe() << b->diagnostics();
    EXPECT_NE(posted.body.find("method=GET"), std::string::npos) << posted.body;
    EXPECT_NE(posted.body.find("query=x=1\n"), std::string::npos) << posted.body;
    EXPECT_EQ(posted.body.find("KV-"), std::string::npos) << posted.body;
    const Response next = browser.get(b->url("/cgi-bin/echo?y=2"));
    EXPECT_TRUE(servedByEcho(next)) << next.describe();
    // The login from the token is alice's, audited as such.
    EXPECT_TRUE(zkntest::eventually_contains(b->instance.auditDir() + "/zkn.protected.authn.cdsso.successful.log",
                                             "alice", 60))
        << readFile(b->instance.auditDir() + "/zkn.protected.authn.cdsso.successful.log");

    const Response back = browser.get(b->url("/qzrvcdsso?" + a->url("/cgi-bin/echo?z=3")));
    ASSERT_EQ(back.status, 302) << back.describe() << b->diagnostics();
    const std::string location = back.header("location");
    ASSERT_EQ(location.rfind(a->url("/cgi-bin/echo?z=3&KV-REFERER=www.beta.test&KV-ID="), 0), 0u) << location;
    sso_e2e::Browser fresh({});
    const Response there = fresh.get(location);
    ASSERT_TRUE(servedByEcho(there)) << there.describe() << a->diagnostics();
    EXPECT_NE(there.body.find("query=z=3\n"), std::string::npos) << there.body;

    sso_e2e::Browser replay({});
    const Response again = replay.get(location);
    EXPECT_FALSE(servedByEcho(again)) << again.body;
    EXPECT_NE(again.body.find("<h1>Log in</h1>"), std::string::npos) << again.body;

    // No token text in any message or trace of either host at the highest
    // trace level.
    const std::string tokenStart = htmlUnescaped(token).substr(0, 24);
    const std::string redirected = location.substr(location.find("KV-ID=") + 6, 24);
    for (PluginHost* h : {a.get(), b.get()}) {
        const std::string all = h->everything();
        EXPECT_NE(all.find("kvsarnik.module.cdsso 5"), std::string::npos) << h->host << ": traced at level 9";
        for (const std::string& secret : {tokenStart, redirected}) {
            const size_t at = all.find(secret);
            EXPECT_EQ(at, std::string::npos) << h->host << ": " << all.substr(all.rfind('\n', at) + 1, 300);
        }
    }
}

// vortaned and a plug-in host over one key: a token vortaned makes for
// www.beta.test logs alice in there, and the token www.beta.test makes for
// vortaned logs her in at vortaned, whose back end sees her and no token.
TEST_F(CrossDomainApache, TokensPassBetweenVortanedAndThePlugIn) {
    ASSERT_NO_FATAL_FAILURE(startProxy());
    b = std::make_unique<PluginHost>("www.beta.test");
    ASSERT_NO_FATAL_FAILURE(startHost(*b, ""));

    sso_e2e::Browser browser({proxy.get()});
    ASSERT_NO_FATAL_FAILURE(logInAtProxy(browser));

    const Response redirect = browser.get(proxy->url("/qzrvcdsso?" + b->url("/cgi-bin/echo?x=1")));
    ASSERT_EQ(redirect.status, 302) << redirect.describe() << proxy->log();
    const std::string location = redirect.header("location");
    ASSERT_EQ(location.rfind(b->url("/cgi-bin/echo?x=1&KV-REFERER=proxy.gamma.test&KV-ID="), 0), 0u) << location;
    const Response atPlugin = browser.get(location);
    ASSERT_TRUE(servedByEcho(atPlugin)) << atPlugin.describe() << b->diagnostics();
    EXPECT_NE(atPlugin.body.find("query=x=1\n"), std::string::npos) << atPlugin.body;

    sso_e2e::Browser other({proxy.get()});
    ASSERT_NO_FATAL_FAILURE(logIn(other, *b));
    const Response toProxy = other.get(b->url("/qzrvcdsso?" + proxy->url("/app/orders")));
    ASSERT_EQ(toProxy.status, 302) << toProxy.describe() << b->diagnostics();
    const std::string back = toProxy.header("location");
    ASSERT_EQ(back.rfind(proxy->url("/app/orders?KV-REFERER=www.beta.test&KV-ID="), 0), 0u) << back;
    const Response atProxy = other.get(back);
    ASSERT_EQ(atProxy.status, 200) << atProxy.describe() << proxy->log();
    const jct_e2e::Echo echo(atProxy.body);
    EXPECT_EQ(echo.value("yt-user"), "alice") << atProxy.body;
    EXPECT_EQ(echo.requestLine.find("KV-ID"), std::string::npos) << echo.requestLine;
}

// vortaned's tokens at a plug-in host, whose daemon reads them with the
// same token module: each is one login. Two tokens made for alice one
// after the other (most likely in one second) log in once each; once a
// token is used, no text with one of its characters changed logs anybody
// in (the host, its attribute or its user bent by a changed cipher block
// included); and after the plug-in's daemon restarts, the used tokens stay
// refused while one made since logs in.
TEST_F(CrossDomainApache, EachTokenOfVortanedIsOneLoginAtThePlugInAcrossARestart) {
    ASSERT_NO_FATAL_FAILURE(startProxy());
    b = std::make_unique<PluginHost>("www.beta.test");
    ASSERT_NO_FATAL_FAILURE(startHost(*b, ""));

    sso_e2e::Browser browser({proxy.get()});
    ASSERT_NO_FATAL_FAILURE(logInAtProxy(browser));
    auto tokenUrl = [&] {
        const Response redirect = browser.get(proxy->url("/qzrvcdsso?" + b->url("/cgi-bin/echo?x=1")));
        const std::string location = redirect.header("location");
        EXPECT_NE(location.find("&KV-ID="), std::string::npos) << redirect.describe() << proxy->log();
        return location;
    };
    // Each visit in a browser of its own, as somebody who found the URL.
    auto visit = [&](const std::string& url) {
        sso_e2e::Browser fresh({});
        return fresh.get(url);
    };
    const std::string first = tokenUrl();
    const std::string second = tokenUrl();
    const std::time_t received = std::time(nullptr);
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    const Response firstIn = visit(first);
    ASSERT_TRUE(servedByEcho(firstIn)) << firstIn.describe() << b->diagnostics();
    const Response secondIn = visit(second);
    EXPECT_TRUE(servedByEcho(secondIn)) << secondIn.describe() << b->diagnostics();
    EXPECT_FALSE(servedByEcho(visit(first)));
    EXPECT_FALSE(servedByEcho(visit(second)));

    const size_t at = first.find("KV-ID=");
    const std::string before = first.substr(0, at);
    for (const kvtest::TokenSpelling& changed : kvtest::eachCharacterChanged(first.substr(at))) {
        const Response r = visit(before + changed.text);
        EXPECT_FALSE(servedByEcho(r)) << changed.name << "\n" << r.describe();
        EXPECT_NE(r.body.find("<h1>Log in</h1>"), std::string::npos) << changed.name << "\n" << r.describe();
    }

    // Token times are whole seconds: the new daemon starts in a later
    // second than the tokens were made in.
    ASSERT_TRUE(daemon_test::eventually([&] { return std::time(nullptr) > received; }));
    b->instance.stop(SIGTERM);
    ASSERT_NO_FATAL_FAILURE(b->startDaemon());
    // Apache reaches the new daemon again: its road answers with the login.
    ASSERT_TRUE(daemon_test::eventually([&] {
        return visit(b->url("/cgi-bin/echo")).body.find("<h1>Log in</h1>") != std::string::npos;
    })) << b->diagnostics();
    for (const std::string& used : {first, second}) {
        const Response r = visit(used);
        EXPECT_FALSE(servedByEcho(r)) << r.describe();
        EXPECT_NE(r.body.find("<h1>Log in</h1>"), std::string::npos) << r.describe();
    }
    EXPECT_TRUE(daemon_test::eventually([&] {
        return b->everything().find("Authentication Token for user alice, in domain proxy.gamma.test has expired") !=
               std::string::npos;
    }));
    const Response later = visit(tokenUrl());
    EXPECT_TRUE(servedByEcho(later)) << later.describe() << b->diagnostics();
}

// A restart of the plug-in's daemon may end within the second a token was
// made and used in: the new daemon refuses every token made in its first
// second, the one the daemon before it took and one nobody used, and takes
// one made a second later. The tokens are vortaned's, made here with the
// key the servers share; the daemon's clock begins at their second when it
// starts again, so that it is the new daemon's first for certain.
TEST_F(CrossDomainApache, TokensOfTheSecondThePlugInsDaemonRestartedInAreRefused) {
    if (kvtest::clockStartLibrary().empty()) GTEST_SKIP() << "needs libfaketime";
    ASSERT_NO_FATAL_FAILURE(startProxy());
    b = std::make_unique<PluginHost>("www.beta.test");
    ASSERT_NO_FATAL_FAILURE(startHost(*b, ""));
    // Where vortaned sends alice with a token of its own: the same place
    // takes the tokens made here.
    sso_e2e::Browser browser({proxy.get()});
    ASSERT_NO_FATAL_FAILURE(logInAtProxy(browser));
    const Response redirect = browser.get(proxy->url("/qzrvcdsso?" + b->url("/cgi-bin/echo?x=1")));
    const std::string location = redirect.header("location");
    const size_t at = location.find("KV-ID=");
    ASSERT_NE(at, std::string::npos) << redirect.describe() << proxy->log();
    const std::string before = location.substr(0, at);
    const std::time_t restart = std::time(nullptr);
    auto tokenAt = [&](std::time_t made) {
        EXPECT_EQ(cdsso_keytab_add_file("test:peer", key.c_str()), 0);
        cdsso_authtok* token = nullptr;
        EXPECT_EQ(cdsso_authtok_create("alice", "proxy.gamma.test", nullptr, &token), 0);
        token->timestamp = made;
        char* text = nullptr;
        size_t length = 0;
        EXPECT_EQ(cdsso_token_encode(CDSSO_TYPE_AUTHTOK, "test:peer", CDSSO_FLAG_ENCRYPT, token, 0, &text, &length),
                  0);
        cdsso_authtok_free(&token);
        std::string out(text != nullptr ? text : "", length);
        cdsso_free(text);
        cdsso_keytab_remove("test:peer");
        return before + out;
    };
    const std::string used = tokenAt(restart);
    const std::string unused = tokenAt(restart);
    const std::string later = tokenAt(restart + 1);
    auto visit = [&](const std::string& url) {
        sso_e2e::Browser fresh({});
        return fresh.get(url);
    };
    const Response first = visit(used);
    ASSERT_TRUE(servedByEcho(first)) << first.describe() << b->diagnostics();

    b->instance.stop(SIGTERM);
    ASSERT_NO_FATAL_FAILURE(b->startDaemon(kvtest::clockStartingAt(restart)));
    ASSERT_TRUE(daemon_test::eventually([&] {
        return visit(b->url("/cgi-bin/echo")).body.find("<h1>Log in</h1>") != std::string::npos;
    })) << b->diagnostics();
    for (const std::string* url : {&used, &unused}) {
        const Response r = visit(*url);
        EXPECT_FALSE(servedByEcho(r)) << (url == &used ? "used" : "unused") << "\n" << r.describe();
        EXPECT_NE(r.body.find("<h1>Log in</h1>"), std::string::npos) << r.describe();
    }
    EXPECT_TRUE(daemon_test::eventually([&] {
        return b->everything().find("Authentication Token for user alice, in domain proxy.gamma.test has expired") !=
               std::string::npos;
    }));
    const Response next = visit(later);
    EXPECT_TRUE(servedByEcho(next)) << next.describe() << b->diagnostics();
}

}  // namespace
}  // namespace kvsarnikd_test
