// Cross-domain single sign-on end to end: two Apache httpd instances with
// the glue module, each with its own kvsarnikd and instance directory
// (www.alpha.test and www.beta.test), and one vortaned (proxy.gamma.test)
// with its echo back end, all reached on 127.0.0.1 with the host's name in
// "Host". One key file written by xdomkeygen is every pair's shared key;
// each server has alice with the same password in its own policy store.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jct_e2e_support.h"
#include "kvsarnikd_instance.h"
#include "shipped_config.h"
#include "sso_e2e_support.h"
#include "zkntest/apache_server.h"
#include "zkn/proxyif/zkn_worker_pool.h"

namespace kvsarnikd_test {
namespace {

using jct_e2e::Response;

const char kEcho[] =
    "#!/bin/sh\n"
    "printf 'Content-Type: text/plain\\r\\n\\r\\n'\n"
    "echo \"method=$REQUEST_METHOD\"\n"
    "echo \"query=$QUERY_STRING\"\n"
    "echo \"length=$CONTENT_LENGTH\"\n";

/* One protected Apache host with its own kvsarnikd. */
struct PluginHost {
    explicit PluginHost(std::string name) : host(std::move(name)) {}
    ~PluginHost() {
        apache.stop();
        instance.stop(SIGTERM);
        ZKNWorkerPool::cleanupPool(instance.ipc.c_str());
    }
    std::string url(const std::string& path) const { return "http://" + host + ":" + std::to_string(port) + path; }
    std::string diagnostics() { return readFile(apache.errorLog()) + readFile(instance.daemonErr); }
    std::string traceFile() const { return instance.root + "/work/trace.log"; }
    /* Where Apache's children (the test account as root) may write. */
    std::string apacheTraceFile() const { return apache.root() + "/run/trace.apache"; }
    /* Everything the host wrote: messages, the daemon's and Apache's traces. */
    std::string everything() {
        return diagnostics() + readFile(instance.messageLog()) + readFile(traceFile()) +
               readFile(apacheTraceFile()) + readFile(apache.root() + "/logs/stderr.log") + readFile(instance.daemonOut);
    }

    std::string host;
    Instance instance;
    zkntest::ApacheServer apache{instance.root + "/work"};
    std::string webUser = currentUser();
    int port = 0;
};

/* The page's hidden field of that name, as the auto-post page writes it. */
std::string hidden(const std::string& page, const std::string& name) {
    const std::string marker = "NAME='" + name + "' VALUE='";
    const size_t at = page.find(marker);
    if (at == std::string::npos) return "<none>";
    const size_t from = at + marker.size();
    return page.substr(from, page.find('\'', from) - from);
}

std::string attribute(const std::string& page, const std::string& before) {
    const size_t at = page.find(before + "\"");
    if (at == std::string::npos) return "<none>";
    const size_t from = at + before.size() + 1;
    return page.substr(from, page.find('"', from) - from);
}

std::string unescaped(std::string text) {
    for (const auto& [entity, c] : std::vector<std::pair<std::string, std::string>>{
             {"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}, {"&#39;", "'"}, {"&amp;", "&"}})
        for (size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1))
            text.replace(at, entity.size(), c);
    return text;
}

std::string formEncode(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '*')
            out += static_cast<char>(c);
        else
            out += {'%', kHex[c >> 4], kHex[c & 15]};
    }
    return out;
}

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

    /* The host's copy of the key, readable by its daemon alone. */
    std::string keyCopy(PluginHost& h) {
        const std::string copy = h.instance.root + "/opt/kvsarnik/etc/peer.key";
        std::filesystem::copy_file(key, copy, std::filesystem::copy_options::overwrite_existing);
        chmod(copy.c_str(), 0600);
        const zkntest::TestAccount& account = zkntest::test_account();
        if (account.root && chown(copy.c_str(), account.uid, account.gid) != 0) ADD_FAILURE() << "chown " << copy;
        return copy;
    }

    /* Starts a plug-in host with the module, its [cdsso] lines and the
     * token mechanisms; peers share the one key. */
    void startHost(PluginHost& h, const std::string& cdsso) {
        ASSERT_TRUE(h.instance.storeMade);
        const zkntest::TestAccount& account = zkntest::test_account();
        ASSERT_TRUE(account.error.empty()) << account.error;
        if (account.root) {
            h.instance.handOver(account.uid, account.gid, account.name, account.name);
            h.webUser = account.name;
        }
        const std::string copy = keyCopy(h);
        // The mapping library the token consumer maps users with.
        const std::string lib = h.instance.root + "/opt/kvweb/lib";
        std::filesystem::create_directories(lib);
        chmod((h.instance.root + "/opt/kvweb").c_str(), 0755);
        chmod(lib.c_str(), 0755);
        std::filesystem::copy_file(sso_e2e::module("plox-stub/libplox-stub.so"), lib + "/libplox-lcp.so",
                                   std::filesystem::copy_options::overwrite_existing);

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
        h.instance.writeConf(
            "[kvweb-plugins]\nuser = " + h.instance.daemonUser + "\ngroup = " + h.instance.daemonGroup +
            "\nmax-cached-http-body = 2000\nvirtual-host = protected\n"
            "[proxy-if]\nid = " + h.instance.ipc + "\nnumber-of-workers = 8\nworker-size = 16000\n"
            "cleanup-interval = 1\nmax-session-lifetime = 60\nweb-server-user = " + h.webUser + "\n"
            "[protected]\nid = protected-vh\nprotocols = both\nbranch = protected\n" + shipped.hostModuleLists() +
            "[http-method-perms]\n<default> = r\nGET = r\nPOST = r\n"
            "[error-pages]\ndefault = error.html\n"
            "[aznapi-configuration]\ncache-refresh-interval = 1\n"
            "[authentication-mechanisms]\n" + mechanisms +
            "[module-mgr]\npath = " ZKN_MODULE_LIBRARY_DIR "\nsession-timeout-granularity = 1\n" + stanzas);
        const std::string pw = h.instance.root + "/alice.pw";
        std::ofstream(pw) << sso_e2e::kPassword << "\n";
        ASSERT_EQ(h.instance.ctl({"user", "add", "alice", "--password-file", pw}), 0);
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {"acl", "create", "closed-page"},
                 {"acl", "set", "closed-page", "any-other", "Tr"},
                 {"acl", "set", "closed-page", "unauthenticated", "T"},
                 {"acl", "attach", "/KVSarnik/protected/cgi-bin", "closed-page"},
                 {"acl", "attach", "/KVSarnik/protected/qzrvcdsso", "closed-page"}})
            ASSERT_EQ(h.instance.ctl(args), 0) << args[0] << " " << args[1];
        h.port = h.apache.addListen();
        h.apache.addVirtualHost("<VirtualHost 127.0.0.1:" + std::to_string(h.port) +
                                ">\n  KVSarnikVHostId protected-vh\n</VirtualHost>");
        // Both sides trace at the highest level, each into a file of its own.
        h.apache.setEnvironment({{"KV_INSTALL_ROOT", h.instance.root},
                                 {"KV_TRACE_LEVELS", "*=9"},
                                 {"KV_TRACE_FILE", h.apacheTraceFile()}});
        h.apache.addDirectives("KVSarnikServerId " + h.instance.ipc + "\nKVSarnikPostProcessURL /kvsarnik-post");
        h.apache.addCGI("echo", kEcho);
        setenv("KV_TRACE_LEVELS", "*=9", 1);
        setenv("KV_TRACE_FILE", h.traceFile().c_str(), 1);
        h.instance.startDaemon();
        unsetenv("KV_TRACE_LEVELS");
        unsetenv("KV_TRACE_FILE");
        ASSERT_TRUE(h.instance.waitRunning()) << readFile(h.instance.daemonOut) << readFile(h.instance.daemonErr);
        std::string why;
        ASSERT_TRUE(h.apache.start(&why)) << why;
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

    /* Alice logs in at the host through its login form. */
    void logIn(sso_e2e::Browser& browser, PluginHost& h) {
        const Response page = browser.get(h.url("/cgi-bin/echo"));
        ASSERT_EQ(page.status, 200) << page.describe() << h.diagnostics();
        std::string action = unescaped(attribute(page.body, "action="));
        ASSERT_NE(action, "<none>") << page.body;
        if (action.rfind("http", 0) != 0) action = h.url(action);
        std::string form = "username=alice&password=" + formEncode(sso_e2e::kPassword);
        for (const char* name : {"zkn_url", "zkn_referer", "zkn_cookies", "zkn_http_body"}) {
            const std::string value = attribute(page.body, std::string("name=\"") + name + "\" value=");
            if (value != "<none>") form += std::string("&") + name + "=" + formEncode(unescaped(value));
        }
        const Response in = browser.post(action, form);
        ASSERT_EQ(in.status, 302) << in.describe() << h.diagnostics();
    }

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
    const std::string action = attribute(page.body, "action=");
    EXPECT_EQ(action, target + "&KV-CDSSO-POST=1") << page.body;
    EXPECT_EQ(hidden(page.body, "KV-REFERER"), "www.alpha.test") << page.body;
    const std::string token = hidden(page.body, "KV-ID");
    ASSERT_GT(token.size(), 20u) << page.body;

    const Response posted =
        browser.post(action, "KV-REFERER=www.alpha.test&KV-ID=" + formEncode(unescaped(token)));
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
    const std::string tokenStart = unescaped(token).substr(0, 24);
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
    const Response prompt = browser.get(proxy->url("/app/start"));
    ASSERT_NE(prompt.body.find("qzrvlogin.form"), std::string::npos) << prompt.describe() << proxy->log();
    const Response in =
        browser.follow(browser.login(proxy->url("/qzrvlogin.form"), "alice", sso_e2e::kPassword));
    ASSERT_EQ(in.status, 200) << in.describe() << proxy->log();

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

}  // namespace
}  // namespace kvsarnikd_test
