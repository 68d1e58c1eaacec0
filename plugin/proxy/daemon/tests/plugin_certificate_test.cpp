// Logging in by the client certificate of the TLS connection, end to end:
// Apache with mod_ssl and certificates the test makes, the glue sending the
// browser to "KVSarnikClientCertURL" when the daemon asks for a
// certificate, kvsarnikd's certificate module with the "ssl" mechanism of
// libtlsauthn mapping the subject to a user, forms login as the next kind.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "login_method_test.h"
#include "zkntest/test_pki.h"

namespace kvsarnikd_test {
namespace {

class PluginCertificate : public LoginMethodTest {
protected:
    void SetUp() override {
        tls = true;
        std::string why;
        ASSERT_TRUE(pki.makeCAAndServer(&why)) << why;
        ASSERT_TRUE(pki.makeClient("alice", "/CN=alice/O=Example Org/C=DE", "0x2A", &why)) << why;
        ASSERT_TRUE(pki.makeClient("stranger", "/CN=stranger/O=Example Org/C=DE", "0x2B", &why)) << why;
        const ShippedConfig shipped;
        ASSERT_NO_FATAL_FAILURE(configure(
            {"certificate = kvzkn-certificate-module\nforms = kvzkn-forms-module\nsesscookie = "
             "kvzkn-sesscookie-module\n",
             "session = sesscookie\nauthentication = certificate, forms\npre-authzn = forms, acct-mgmt\n"
             "post-authzn = forms\n",
             "1 = certificate, forms\n", shipped.stanzas({"forms", "sesscookie"}),
             std::string("ssl = ") + KV_TLSAUTHN_MODULE + "\n"}));
        ASSERT_EQ(instance.ctl({"account", "alice", "--cert-subject", "CN=alice,O=Example Org,C=DE"}), 0);
        apache.addModule("socache_shmcb");
        apache.addModule("ssl");
        port = apache.addListen(true);
        apache.addDirectives("SSLSessionCache \"shmcb:" + apache.root() + "/run/ssl_scache(512000)\"\n"
                             "KVSarnikClientCertURL /certlogin");
        apache.addVirtualHost("<VirtualHost 127.0.0.1:" + std::to_string(port) + ">\n  ServerName localhost\n"
                              "  SSLEngine on\n  SSLCertificateFile \"" + pki.serverCert() + "\"\n"
                              "  SSLCertificateKeyFile \"" + pki.serverKey() + "\"\n"
                              "  <Location /certlogin>\n    SSLVerifyClient optional_no_ca\n  </Location>\n"
                              "  KVSarnikVHostId protected-vh\n</VirtualHost>");
        apache.setEnvironment({{"KV_INSTALL_ROOT", instance.root}});
        ASSERT_NO_FATAL_FAILURE(startDaemonAndApache());
    }
    /* Over TLS 1.2, where Apache asks for the certificate of one location
     * by renegotiating; client: whose certificate curl offers ("": none). */
    zkntest::HttpResult get(const std::string& jar, const std::string& path, const std::string& client = "") {
        std::vector<std::string> extra = {"--cacert", pki.caCert(), "--tls-max", "1.2"};
        if (!client.empty()) extra.insert(extra.end(), {"--cert", pki.cert(client), "--key", pki.key(client)});
        return ask(jar, path, {}, extra);
    }

    zkntest::TestPKI pki{instance.root + "/work"};
};

// The first protected request is sent to the certificate URL, where the
// certificate logs alice in and the browser goes back; the session asks
// only once (the next protected request without a certificate gets the
// login form, the next kind).
TEST_F(PluginCertificate, TheCertificateLogsItsUserIn) {
    const std::string alice = jar("alice");
    const zkntest::HttpResult first = get(alice, "/closed/index.html?x=1");
    ASSERT_EQ(first.status, 302) << first.body << diagnostics();
    const std::string back = url("/closed/index.html?x=1");
    EXPECT_EQ(first.header("location"), url("/certlogin?" + back));

    const zkntest::HttpResult certified = get(alice, "/certlogin?" + back, "alice");
    EXPECT_EQ(certified.status, 302) << certified.error << diagnostics();
    EXPECT_EQ(certified.header("location"), back);
    EXPECT_EQ(get(alice, "/closed/index.html?x=1").body, "closed page\n") << diagnostics();
    EXPECT_EQ(helpUser(get(alice, "/qzrvhelp")), "alice");
    EXPECT_EQ(lines(audit("zkn.protected.authn.certificate.successful")), 1u) << allAudit();

    const std::string other = jar("other");
    ASSERT_EQ(get(other, "/closed/index.html").status, 302);
    const zkntest::HttpResult again = get(other, "/closed/index.html");
    EXPECT_EQ(again.status, 200) << diagnostics();
    EXPECT_NE(again.body.find("<h1>Log in</h1>"), std::string::npos) << "asked once per session: " << again.body;
}

// A certificate whose subject is nobody's is refused by the mechanism:
// the failure is audited and the next kind, the login form, runs.
TEST_F(PluginCertificate, ARefusedCertificateLeavesTheLoginToTheNextKind) {
    const std::string stranger = jar("stranger");
    const zkntest::HttpResult first = get(stranger, "/closed/index.html");
    ASSERT_EQ(first.status, 302) << diagnostics();
    const std::string back = url("/closed/index.html");
    get(stranger, "/certlogin?" + back, "stranger");
    const zkntest::HttpResult page = get(stranger, "/closed/index.html", "stranger");
    EXPECT_NE(page.body.find("<h1>Log in</h1>"), std::string::npos) << page.body << diagnostics();
    const std::string failures = audit("zkn.protected.authn.certificate.unsuccessful");
    EXPECT_NE(failures.find("CN=stranger"), std::string::npos) << allAudit();
    EXPECT_EQ(audit("zkn.protected.authn.certificate.successful"), "") << allAudit();
}

}  // namespace
}  // namespace kvsarnikd_test
