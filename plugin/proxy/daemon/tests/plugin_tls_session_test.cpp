// The TLS session as the session, end to end: Apache with mod_ssl and
// certificates made by the test, kvsarnikd's protected host on the
// SSL-session-id module and the product's forms login. A browser that keeps
// its TLS connection keeps its login; a new connection (no resumption) is a
// new, anonymous session.
#include <stdio.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "apache_daemon_test.h"
#include "kvsarnikd_instance.h"
#include "shipped_config.h"
#include "zkntest/apache_server.h"
#include "zkntest/test_pki.h"

namespace kvsarnikd_test {
namespace {

// Logs in on one TLS connection, asks again on it, then asks on a new
// connection with a new context (so no session to resume); one line per
// answer: the status and whether the closed page came.
const char kClient[] = R"(
import http.client, ssl, sys, urllib.parse
port, ca = int(sys.argv[1]), sys.argv[2]
def connection():
    context = ssl.create_default_context(cafile=ca)
    return http.client.HTTPSConnection("127.0.0.1", port, context=context)
def show(r):
    body = r.read().decode("utf-8", "replace")
    print(r.status, "closed" if "closed page" in body else ("login" if "<h1>Log in</h1>" in body else "other"))
first = connection()
first.request("GET", "/closed/index.html")
show(first.getresponse())
form = urllib.parse.urlencode({"username": "alice", "password": "Alice-pass-1"})
first.request("POST", "/qzrvlogin.form", body=form,
              headers={"Content-Type": "application/x-www-form-urlencoded"})
show(first.getresponse())
first.request("GET", "/closed/index.html")
show(first.getresponse())
second = connection()
second.request("GET", "/closed/index.html")
show(second.getresponse())
first.request("GET", "/closed/index.html")
show(first.getresponse())
)";

class PluginTLSSession : public ApacheDaemonTest {};

TEST_F(PluginTLSSession, OneTLSConnectionIsOneSession) {
    ASSERT_NO_FATAL_FAILURE(prepareInstance());
    ShippedConfig shipped;
    shipped.set("protected", "session", "sslid");
    shipped.set("modules", "sslid", "kvzkn-sslid-module");
    instance.writeConf(protectedHostConf(4, 60, "GET = r\nPOST = r\n", "", shipped.moduleStanzas(),
                                         shipped.hostModuleLists()));
    const std::string pw = instance.root + "/alice.pw";
    std::ofstream(pw) << "Alice-pass-1\n";
    ASSERT_EQ(instance.ctl({"user", "add", "alice", "--password-file", pw}), 0);
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"acl", "create", "closed-page"},
             {"acl", "set", "closed-page", "any-other", "Tr"},
             {"acl", "set", "closed-page", "unauthenticated", "T"},
             {"acl", "attach", "/KVSarnik/protected/closed", "closed-page"}})
        ASSERT_EQ(instance.ctl(args), 0);

    zkntest::TestPKI pki(instance.root + "/work");
    std::string why;
    ASSERT_TRUE(pki.makeCAAndServer(&why)) << why;
    apache.addModule("socache_shmcb");
    apache.addModule("ssl");
    const int port = apache.addListen(true);
    apache.addDirectives("KVSarnikServerId " + instance.ipc + "\nKVSarnikPostProcessURL /kvsarnik-post\n" +
                         "SSLSessionCache \"shmcb:" + apache.root() + "/run/ssl_scache(512000)\"");
    apache.addVirtualHost("<VirtualHost 127.0.0.1:" + std::to_string(port) + ">\n  ServerName localhost\n"
                          "  SSLEngine on\n  SSLCertificateFile \"" + pki.serverCert() + "\"\n"
                          "  SSLCertificateKeyFile \"" + pki.serverKey() + "\"\n"
                          "  KVSarnikVHostId protected-vh\n</VirtualHost>");
    apache.setEnvironment({{"KV_INSTALL_ROOT", instance.root}});
    apache.addDocument("closed/index.html", "closed page\n");
    ASSERT_NO_FATAL_FAILURE(startDaemonAndApache());

    const std::string script = instance.root + "/work/client.py";
    std::ofstream(script) << kClient;
    FILE* run = popen(("python3 " + script + " " + std::to_string(port) + " " + pki.caCert() + " 2>&1").c_str(), "r");
    ASSERT_NE(run, nullptr);
    std::string out;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, run) != nullptr) out += buffer;
    EXPECT_EQ(pclose(run), 0) << out;
    EXPECT_EQ(out,
              "200 login\n"   // anonymous on the first connection
              "200 other\n"   // the login (no page to go back to: the success page)
              "200 closed\n"  // the same connection: the same session
              "200 login\n"   // a new connection: a new session
              "200 closed\n") // and the first one still has its own
        << out << readFile(apache.errorLog()) << readFile(instance.daemonErr);
}

}  // namespace
}  // namespace kvsarnikd_test
