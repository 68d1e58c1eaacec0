// The failover cookie between the reverse proxy and the plug-in: one
// vortaned (a junction to the python3 echo back end) and one Apache httpd
// with kvsarnikd, both given the same failover key file and a user alice
// of the same name. The cookie vortaned sets after a forms login logs alice
// in at the plug-in's host, and the plug-in's cookie at vortaned.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "apache_daemon_test.h"
#include "jct_e2e_support.h"
#include "kvsarnikd_instance.h"
#include "kvtest/token_key_file.h"
#include "shipped_config.h"
#include "zkntest/apache_server.h"

namespace kvsarnikd_test {
namespace {

// Builds both servers over one key file, then carries a failover cookie across by hand in each
// direction. start() does the whole setup and has to run first in a test: the plug-in's daemon and
// Apache come up before vortaned is configured, and each server gets its own alice and its own
// access rules. Those rules deny the read right to anonymous requests, so reaching the echo page
// shows that the cookie was accepted. The requests to vortaned are raw HTTP with the cookies
// passed as text, while those to the plug-in go through curl and cookie jar files under the
// instance's root.
const char kPassword[] = "Al1ce-Pass-77";
const char kServer[] = "failover-mixed";

const char kEcho[] =
    "#!/bin/sh\n"
    "printf 'Content-Type: text/plain\\r\\n\\r\\n'\n"
    "echo \"method=$REQUEST_METHOD\"\n";

/* The value of a Set-Cookie of that name in a vortaned answer ("" when none). */
std::string setCookie(const jct_e2e::Response& r, const std::string& name) {
    // The "=" in the prefix test keeps a longer name that begins the same way from matching. There
    // is no break, so the last matching header wins. For "KV-ID=abc; Path=/" the semicolon is at
    // 9, and substr(6, 9 - 5 - 1) gives "abc".
    std::string out;
    for (const auto& [header, value] : r.headers) {
        if (header != "set-cookie" || value.rfind(name + "=", 0) != 0) continue;
        const size_t end = value.find(';');
        out = value.substr(name.size() + 1, end == std::string::npos ? std::string::npos : end - name.size() - 1);
    }
    return out;
}

jct_e2e::Response send(int port, const std::string& method, const std::string& target, const std::string& cookies,
                       const std::string& body = "") {
    // Each call makes a new client and keeps nothing from the answer, so a caller has to pass on
    // by hand every cookie it wants sent.
    jct_e2e::Client client(port);
    std::string raw = method + " " + target + " HTTP/1.1\r\nhost: 127.0.0.1:" + std::to_string(port) + "\r\n";
    if (!cookies.empty()) raw += "cookie: " + cookies + "\r\n";
    // Only a POST announces its body's type and length; a body given with another method would go
    // out without a content-length.
    if (method == "POST")
        raw += "content-type: application/x-www-form-urlencoded\r\ncontent-length: " + std::to_string(body.size()) +
               "\r\n";
    return client.exchange(raw + "\r\n" + body);
}

class MixedFailover : public ApacheDaemonTest {
protected:
    // The hold on vortaned's port begins with the fixture and lasts until start() has seen the
    // daemon ready, so it covers the whole setup of the other server.
    MixedFailover() { proxyPort.hold(proxy.port()); }
    void SetUp() override {
        const std::string missing = jct_e2e::missingPrerequisite();
        if (!missing.empty()) GTEST_SKIP() << "needs " << missing;
    }
    // This also runs after a skipped SetUp or a start() that stopped halfway, hence the tests for
    // a missing back end and a process id of 0. kill() with 0 would signal the test's own process
    // group.
    void TearDown() override {
        if (backend) backend->stop();
        if (proxyDaemon > 0 && daemon_test::alive(proxyDaemon)) {
            kill(proxyDaemon, SIGTERM);
            daemon_test::Instance::wait_child(proxyDaemon);
        }
        ApacheDaemonTest::TearDown();
    }

    /* Both servers over one key file. */
    void start() {
        ASSERT_NO_FATAL_FAILURE(prepareInstance());
        // The path is used again for vortaned's stanza below; with two different keys neither
        // server could read the other's cookie.
        const std::string key = kvtest::writeTokenKeyFile(instance.root + "/opt/kvsarnik/etc/failover.key");
        const zkntest::TestAccount& account = zkntest::test_account();
        if (account.root) {
            ASSERT_EQ(chown(key.c_str(), account.uid, account.gid), 0);
        }

        // The plug-in's host, its shipped configuration with the module.
        ShippedConfig shipped;
        // The module is named in several lists because it has two jobs: under authentication it
        // accepts a cookie, under post-authzn it issues one after an authorized request. The level
        // entry covers sessions made by either kind.
        shipped.set("modules", "failovercookie", "kvzkn-failovercookie-module")
            .set("protected", "authentication", "failovercookie, forms")
            .set("protected", "post-authzn", "forms, failovercookie")
            .set("authentication-levels", "1", "forms, failovercookie")
            .set("failovercookie", "failover-cookies-keyfile", key)
            .set("failovercookie", "failover-require-activity-timestamp-validation", "true");
        instance.writeConf(protectedHostConf(
            8, 60, "GET = r\nPOST = r\n", "session-timeout-granularity = 1\n",
            shipped.moduleStanzas() + shipped.stanzas({"failovercookie", "failovercookie-add-attributes"}),
            shipped.hostModuleLists(), std::string("failover-password = ") + KV_FOCOOKIE_MODULE + "\n"));
        const std::string pw = instance.root + "/alice.pw";
        std::ofstream(pw) << kPassword << "\n";
        ASSERT_EQ(instance.ctl({"user", "add", "alice", "--password-file", pw}), 0);
        // GET needs the r right in this host's configuration. Anonymous requests get only T and
        // are sent to the login, while any logged-in user has Tr and reaches the script.
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {"acl", "create", "closed-page"},
                 {"acl", "set", "closed-page", "any-other", "Tr"},
                 {"acl", "set", "closed-page", "unauthenticated", "T"},
                 {"acl", "attach", "/KVSarnik/protected/cgi-bin", "closed-page"}})
            ASSERT_EQ(instance.ctl(args), 0) << args[0] << " " << args[1];
        port = addProtectedHost();
        apache.addDirectives("KVSarnikServerId " + instance.ipc + "\nKVSarnikPostProcessURL /kvsarnik-post");
        apache.addCGI("echo", kEcho);
        ASSERT_NO_FATAL_FAILURE(startDaemonAndApache());

        // vortaned with its failover cookie under the same name and key.
        const std::string scratch = proxy.root() + "/backends";
        std::filesystem::create_directories(scratch);
        backend = std::make_unique<jct_e2e::Backend>(scratch, "echo");
        ASSERT_TRUE(backend->start()) << backend->errors();
        proxy.set("server", "server-name", kServer);
        proxy.set("server", "disable-timeout-reduction", "yes");
        proxy.set("junction", "ping-time", "0");
        proxy.set("failover", "failover-auth", "both");
        // The name has to stay the one the test writes into, and searches for in, the curl jars.
        proxy.set("failover", "failover-cookie-name", "KV-ID");
        proxy.set("failover", "failover-cookies-keyfile", key);
        proxy.set("failover", "failover-cookie-lifetime", "60");
        proxy.set("failover", "failover-update-cookie", "-1");
        proxy.set("failover", "use-utf8", "yes");
        proxy.set("failover", "failover-require-lifetime-timestamp-validation", "yes");
        proxy.set("failover", "failover-require-activity-timestamp-validation", "yes");
        // Both servers are told to require the activity timestamp, so vortaned has to put the
        // stamps into its tokens for the plug-in to take them.
        proxy.setStanza("failover-add-attributes",
                        {"session-lifetime-timestamp = add", "session-activity-timestamp = add"});
        proxy.setStanza("authentication-mechanisms", {std::string("failover-password = ") + KV_FOCOOKIE_MODULE});
        jct_e2e::addJunction(proxy, "/jct",
                             jct_e2e::junctionXml("/jct", "tcp", {jct_e2e::server(1, backend->port())}));
        // All settings and the junction are in place before this call; the policy commands and the
        // start of the daemon follow it.
        proxy.prepare();
        const std::string proxyPw = proxy.home() + "/etc/alice.pw";
        daemon_test::write_file(proxyPw, std::string(kPassword) + "\n");
        // The object name contains the configured server-name, here "/Vortane/failover-mixed/jct".
        // A different name would attach the rule to another object.
        const std::string object = std::string("/Vortane/") + kServer + "/jct";
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {"user", "add", "alice", "--password-file", proxyPw},
                 {"acl", "create", "alice-only"},
                 {"acl", "set", "alice-only", "unauthenticated", "T"},
                 {"acl", "set", "alice-only", "any-other", "T"},
                 {"acl", "set", "alice-only", "user", "alice", "Tr"},
                 {"acl", "attach", object, "alice-only"}}) {
            const daemon_test::RunResult r = proxy.policy(args);
            ASSERT_EQ(r.status, 0) << args[0] << " " << args[1] << ": " << r.err;
        }
        // The process id is stored before the readiness check, so that TearDown can still stop a
        // daemon that never became ready.
        proxyDaemon = proxy.startForeground();
        ASSERT_TRUE(proxy.waitReady(proxyDaemon)) << proxy.foregroundErr();
        proxyPort.release();
    }
    std::string pluginURL(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }
    /* A plug-in request of a browser that holds only this failover cookie. */
    zkntest::HttpResult pluginWith(const std::string& name, const std::string& cookie) {
        const std::string jar = instance.root + "/" + name + ".jar";
        // The tab-separated fields are domain, subdomain flag, path, secure flag, expiry, name and
        // value; expiry 0 marks a session cookie. The name argument gives each simulated browser
        // its own jar, which curl reads and then rewrites.
        std::ofstream(jar) << "# Netscape HTTP Cookie File\n127.0.0.1\tFALSE\t/\tFALSE\t0\tKV-ID\t" << cookie << "\n";
        return zkntest::curl({"-c", jar, "-b", jar, pluginURL("/cgi-bin/echo")}, instance.root);
    }

    daemon_test::Instance proxy;
    jct_e2e::PortHold proxyPort;
    pid_t proxyDaemon = 0;
    std::unique_ptr<jct_e2e::Backend> backend;
    int port = 0;
};

TEST_F(MixedFailover, EachServersCookieLogsTheUserInAtTheOther) {
    ASSERT_NO_FATAL_FAILURE(start());
    // A forms login at vortaned sets its failover cookie.
    const jct_e2e::Response prompt = send(proxy.port(), "GET", "/jct/x", "");
    const std::string first = setCookie(prompt, "KV-H-session-id");
    // The session cookie of the prompt goes back with the form. The password needs no form
    // encoding, as it holds only letters, digits and hyphens.
    const jct_e2e::Response login = send(proxy.port(), "POST", "/qzrvlogin.form", "KV-H-session-id=" + first,
                                         "username=alice&password=" + std::string(kPassword) + "&login-form-type=pwd");
    ASSERT_EQ(login.status, 302) << login.describe() << proxy.foregroundErr();
    const std::string proxyCookie = setCookie(login, "KV-ID");
    ASSERT_FALSE(proxyCookie.empty()) << login.describe();

    const zkntest::HttpResult atPlugin = pluginWith("from-proxy", proxyCookie);
    EXPECT_EQ(atPlugin.status, 200) << readFile(instance.daemonErr);
    // The status alone would prove little, since the plug-in's login page also comes with 200, as
    // the next part of the test shows. Only the script's own output tells that the request got
    // through.
    EXPECT_NE(atPlugin.body.find("method=GET"), std::string::npos) << atPlugin.body;

    // The plug-in's cookie, issued to a browser of its own login, at vortaned.
    const std::string jar = instance.root + "/plugin.jar";
    const zkntest::HttpResult page = zkntest::curl({"-c", jar, "-b", jar, pluginURL("/cgi-bin/echo")}, instance.root);
    ASSERT_EQ(page.status, 200);
    const size_t at = page.body.find("action=\"");
    ASSERT_NE(at, std::string::npos) << page.body;
    // The 8 is the length of action=" with its quote. With that text at 0 and the value "/f", the
    // closing quote is at 10 and the length is 10 - 0 - 8 = 2.
    const std::string action = page.body.substr(at + 8, page.body.find('"', at + 8) - at - 8);
    std::vector<std::string> args = {"-c", jar, "-b", jar, "--data-urlencode", "username=alice",
                                     "--data-urlencode", std::string("password=") + kPassword};
    for (const char* name : {"zkn_url"}) {
        const std::string marker = std::string("name=\"") + name + "\" value=\"";
        const size_t v = page.body.find(marker);
        if (v == std::string::npos) continue;
        std::string value = page.body.substr(v + marker.size(), page.body.find('"', v + marker.size()) - v - marker.size());
        // The search resumes one character after the replaced ampersand, so each entity is decoded
        // once: "&amp;amp;" becomes "&amp;" and not "&". Curl then encodes the plain value again
        // for the form.
        for (size_t amp = value.find("&amp;"); amp != std::string::npos; amp = value.find("&amp;", amp + 1))
            value.replace(amp, 5, "&");
        args.insert(args.end(), {"--data-urlencode", std::string(name) + "=" + value});
    }
    args.push_back(action);
    ASSERT_EQ(zkntest::curl(args, instance.root).status, 302);
    // The redirect after the login is not enough: the plug-in issues its failover cookie with the
    // first authorized request that follows, so this request has to come before the jar is read.
    ASSERT_EQ(zkntest::curl({"-c", jar, "-b", jar, pluginURL("/cgi-bin/echo")}, instance.root).status, 200);
    std::string pluginCookie;
    {
        std::ifstream in(jar);
        std::string line;
        while (std::getline(in, line)) {
            // Searching for the name between tabs works wherever the line begins, including the
            // "#HttpOnly_" prefix curl writes for such cookies. The marker is 7 characters long
            // and the value is the last field, so the rest of the line is the cookie.
            const size_t tab = line.find("\tKV-ID\t");
            if (tab != std::string::npos) pluginCookie = line.substr(tab + 7);
        }
    }
    ASSERT_FALSE(pluginCookie.empty());
    // No session cookie is sent, so the failover cookie is the only proof of identity. The
    // junction drops its "/jct" prefix, which is why the back end is expected to see "/orders".
    const jct_e2e::Response atProxy = send(proxy.port(), "GET", "/jct/orders", "KV-ID=" + pluginCookie);
    EXPECT_EQ(atProxy.status, 200) << atProxy.describe() << proxy.foregroundErr();
    EXPECT_NE(jct_e2e::Echo(atProxy.body).requestLine.find("GET /orders"), std::string::npos) << atProxy.body;
}

}  // namespace
}  // namespace kvsarnikd_test
