// The failover cookie end to end: a real Apache httpd with the glue module,
// a running kvsarnikd whose protected host runs the shipped configuration
// with the failover-cookie module listed, and a CGI script that echoes what
// the application receives. A browser that brings only the cookie (another
// server's user, or this daemon's after a restart) is logged in from it.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apache_daemon_test.h"
#include "kvsarnikd_instance.h"
#include "plugin_pages.h"
#include "kvtest/token_key_file.h"
#include "shipped_config.h"
#include "zkntest/apache_server.h"

namespace kvsarnikd_test {
namespace {

const char kAlicePassword[] = "Alice-pass-1";
const char kSession[] = "KV-SARNIK-H-session-id";

const char kEcho[] =
    "#!/bin/sh\n"
    "printf 'Content-Type: text/plain\\r\\n\\r\\n'\n"
    "echo \"method=$REQUEST_METHOD\"\n"
    "echo \"cookie=$HTTP_COOKIE\"\n";

class PluginFailover : public ApacheDaemonTest {
protected:
    void start() {
        ASSERT_NO_FATAL_FAILURE(prepareInstance());
        const std::string key = kvtest::writeTokenKeyFile(instance.root + "/opt/kvsarnik/etc/failover.key");
        const zkntest::TestAccount& account = zkntest::test_account();
        if (account.root) {
            ASSERT_EQ(chown(key.c_str(), account.uid, account.gid), 0);
        }
        ShippedConfig shipped;
        shipped.set("modules", "failovercookie", "kvzkn-failovercookie-module")
            .set("protected", "authentication", "failovercookie, forms")
            .set("protected", "post-authzn", "forms, failovercookie")
            .set("authentication-levels", "1", "forms, failovercookie")
            .set("failovercookie", "failover-cookies-keyfile", key);
        instance.writeConf(protectedHostConf(
            8, 60, "GET = r\nPOST = r\n", "session-timeout-granularity = 1\n",
            shipped.moduleStanzas() + shipped.stanzas({"failovercookie", "failovercookie-add-attributes"}),
            shipped.hostModuleLists(), std::string("failover-password = ") + KV_FOCOOKIE_MODULE + "\n"));
        const std::string pw = instance.root + "/alice.pw";
        std::ofstream(pw) << kAlicePassword << "\n";
        ASSERT_EQ(instance.ctl({"user", "add", "alice", "--password-file", pw}), 0);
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
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
    zkntest::HttpResult ask(const std::string& jar, const std::string& target,
                            const std::vector<std::string>& fields = {}) {
        std::vector<std::string> args{"-c", jar, "-b", jar};
        for (const std::string& f : fields) args.insert(args.end(), {"--data-urlencode", f});
        args.push_back(target.rfind("http", 0) == 0 ? target : url(target));
        return zkntest::curl(args, instance.root);
    }
    void logIn(const std::string& jar) {
        const zkntest::HttpResult page = ask(jar, "/cgi-bin/echo");
        ASSERT_EQ(page.status, 200) << page.error << diagnostics();
        std::vector<std::string> fields = {"username=alice", std::string("password=") + kAlicePassword};
        for (const char* name : {"zkn_url", "zkn_referer", "zkn_cookies", "zkn_http_body"}) {
            const std::string value = pageAttribute(page.body, std::string("name=\"") + name + "\" value=");
            if (value != "<none>") fields.push_back(std::string(name) + "=" + htmlUnescaped(value));
        }
        const zkntest::HttpResult login = ask(jar, pageAttribute(page.body, "action="), fields);
        ASSERT_EQ(login.status, 302) << login.body << diagnostics();
    }
    std::string diagnostics() { return readFile(apache.errorLog()) + readFile(instance.daemonErr); }

    int port = 0;
};

// After the login the browser holds the failover cookie; a browser with
// that cookie alone reaches the application as alice with a session of its
// own, also after the daemon was restarted; a changed cookie gets the
// login page.
TEST_F(PluginFailover, TheCookieAloneLogsTheUserInAgain) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string a = instance.root + "/a.jar";
    ASSERT_NO_FATAL_FAILURE(logIn(a));
    const zkntest::HttpResult first = ask(a, "/cgi-bin/echo");
    ASSERT_EQ(first.status, 200) << diagnostics();
    const std::string value = jarCookie(a, "KV-ID");
    ASSERT_GT(value.size(), 40u) << first.body << diagnostics();
    EXPECT_NE(value.rfind("KV-ID", 0), 0u) << "no tag in the cookie";

    const auto onlyTheCookie = [&](const std::string& name, const std::string& cookie) {
        const std::string jar = instance.root + "/" + name + ".jar";
        std::ofstream(jar) << "# Netscape HTTP Cookie File\n127.0.0.1\tFALSE\t/\tFALSE\t0\tKV-ID\t" << cookie << "\n";
        const zkntest::HttpResult got = ask(jar, "/cgi-bin/echo");
        return std::make_pair(got, jarCookie(jar, kSession));
    };
    const auto [other, otherSession] = onlyTheCookie("b", value);
    EXPECT_EQ(other.status, 200) << diagnostics();
    EXPECT_NE(other.body.find("method=GET"), std::string::npos) << other.body;
    EXPECT_FALSE(otherSession.empty()) << "a session of its own";

    std::string changed = value;
    changed[changed.size() / 2] = changed[changed.size() / 2] == 'A' ? 'B' : 'A';
    const auto [refused, refusedSession] = onlyTheCookie("c", changed);
    EXPECT_EQ(refused.body.find("method=GET"), std::string::npos) << refused.body;
    EXPECT_NE(refused.body.find("<h1>Log in</h1>"), std::string::npos) << refused.body;

    // The daemon starts again: its sessions are gone, the cookie is not.
    instance.stop(SIGTERM);
    instance.startDaemon();
    ASSERT_TRUE(instance.waitRunning()) << diagnostics();
    zkntest::HttpResult again;
    for (int attempt = 0; attempt < 60; ++attempt) {
        again = onlyTheCookie("d", value).first;
        if (again.status == 200 && again.body.find("method=GET") != std::string::npos) break;
        sleep(1);
    }
    EXPECT_NE(again.body.find("method=GET"), std::string::npos) << again.body << diagnostics();
}

}  // namespace
}  // namespace kvsarnikd_test
