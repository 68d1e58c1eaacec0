// TLS facts through mod_ssl with certificates the test makes: what the
// question carries, the client-certificate URL's round trip and where its
// return may lead.
#include <gtest/gtest.h>

#include "glue_stack.h"
#include "zkntest/test_pki.h"

namespace {

using zkntest::GlueStack;
using zkntest::HttpResult;

// Checks the glue over HTTPS with certificates from a test CA, using one Apache and one daemon for
// the suite. Two virtual hosts share the certificates: one asks for a client certificate in the
// handshake and goes on without it, the other demands one under /certlogin alone. Tests send
// requests through get(), then compare the redirect the browser sees with the question the daemon
// recorded. Paths are kept distinct where a test counts questions, because the record spans the
// suite.
class GlueTLS : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(zkntest::test_account().error.empty()) << zkntest::test_account().error;
        // Created after the account check, so stack stays null when that check fails, and SetUp
        // has to test for null before asking for the pid.
        stack = new GlueStack();
        stack->writeConf();
        std::string why;
        // The default code 1 lets requests go on to Apache. Under /needcert/ the daemon answers
        // with command 29, which the glue turns into the redirect to the certificate URL.
        ASSERT_TRUE(stack->startDaemon("code 1\n"
                                       "when /needcert/\ncode 3\ncmd 29 none\n"
                                       "end\n",
                                       &why))
            << why;
        pki = new zkntest::TestPKI(stack->scratch().path());
        // The CA comes first because the client certificates below are issued by it.
        ASSERT_TRUE(pki->makeCAAndServer(&why)) << why;
        ASSERT_TRUE(pki->makeClient("plain", "/CN=alice/OU=dev/O=Example Org/C=DE", "0x2A3B", &why)) << why;
        // The comma in the name is the point of this client: unescaped it would look like the
        // start of another attribute.
        ASSERT_TRUE(pki->makeClient("comma", "/CN=Smith, John/O=Example Org/C=DE", "0x77", &why)) << why;
        zkntest::ApacheServer& apache = stack->apache();
        // The shmcb session cache configured below needs this module.
        apache.addModule("socache_shmcb");
        apache.addModule("ssl");
        optionalPort = apache.addListen(true);
        onDemandPort = apache.addListen(true);
        const std::string ssl = "  SSLEngine on\n  SSLCertificateFile \"" + pki->serverCert() +
                                "\"\n  SSLCertificateKeyFile \"" + pki->serverKey() + "\"\n  SSLCACertificateFile \"" +
                                pki->caCert() + "\"\n  SSLVerifyDepth 2\n";
        apache.addDirectives("SSLSessionCache \"shmcb:" + apache.root() + "/run/ssl_scache(512000)\"\n"
                             "KVSarnikClientCertURL /certlogin");
        apache.addVirtualHost("<VirtualHost 127.0.0.1:" + std::to_string(optionalPort) + ">\n  ServerName localhost\n" +
                              ssl + "  SSLVerifyClient optional\n</VirtualHost>\n"
                              "<VirtualHost 127.0.0.1:" + std::to_string(onDemandPort) + ">\n  ServerName localhost\n" +
                              ssl + "  <Location /certlogin>\n    SSLVerifyClient require\n  </Location>\n</VirtualHost>");
        apache.addDocument("needcert/page.html", "<p>secret</p>\n");
        ASSERT_TRUE(apache.start(&why)) << why;
    }
    static void TearDownTestSuite() {
        // Deleting the stack stops Apache and the daemon while pki still exists.
        delete stack;
        delete pki;
        stack = nullptr;
        pki = nullptr;
    }
    void SetUp() override {
        if (stack == nullptr || stack->apache().pid() <= 0) GTEST_SKIP() << "the stack did not start";
    }

    static HttpResult get(int port, const std::string& path, const std::string& client = "",
                          std::vector<std::string> extra = {}) {
        const std::string p = std::to_string(port);
        std::vector<std::string> args = {"--cacert", pki->caCert(), "--resolve", "localhost:" + p + ":127.0.0.1"};
        if (!client.empty()) args.insert(args.end(), {"--cert", pki->cert(client), "--key", pki->key(client)});
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back("https://localhost:" + p + path);
        return zkntest::curl(args, stack->scratch().path());
    }
    static std::string base(int port) { return "https://localhost:" + std::to_string(port); }

    static GlueStack* stack;
    static zkntest::TestPKI* pki;
    static int optionalPort, onDemandPort;
};
GlueStack* GlueTLS::stack = nullptr;
zkntest::TestPKI* GlueTLS::pki = nullptr;
int GlueTLS::optionalPort = 0;
int GlueTLS::onDemandPort = 0;

// The paths have no documents, so 404 is the expected end; the question has been asked by then. A
// serial made as 0x2A3B is expected as 2A3B, without prefix.
TEST_F(GlueTLS, QuestionCarriesSessionSerialAndEscapedNames) {
    struct Case {
        const char* client;
        const char* path;
        const char* subject;
        const char* serial;
    } cases[] = {
        {"plain", "/tls/plain", "CN=alice,OU=dev,O=Example Org,C=DE", "2A3B"},
        {"comma", "/tls/comma", "CN=Smith\\, John,O=Example Org,C=DE", "77"},
    };
    for (const Case& c : cases) {
        HttpResult r = get(optionalPort, c.path, c.client);
        EXPECT_EQ(r.status, 404) << c.client << ": " << r.error;
        auto asked = stack->questionsFor(c.path);
        ASSERT_EQ(asked.size(), 1u) << c.client;
        EXPECT_EQ(asked[0]["secure"], "1");
        EXPECT_FALSE(asked[0]["session-id"].empty()) << c.client;
        EXPECT_EQ(asked[0]["subject"], c.subject);
        EXPECT_EQ(asked[0]["issuer"], "CN=Test CA,O=Example Org,C=DE");
        EXPECT_EQ(asked[0]["serial"], c.serial);
    }
    // Without a certificate the names stay out of the question.
    EXPECT_EQ(get(optionalPort, "/tls/none").status, 404);
    auto asked = stack->questionsFor("/tls/none");
    ASSERT_EQ(asked.size(), 1u);
    // count() is used since indexing the map would create an empty entry and hide whether the key
    // was recorded.
    EXPECT_EQ(asked[0].count("subject"), 0u);
    EXPECT_EQ(asked[0].count("serial"), 0u);
}

TEST_F(GlueTLS, ClientCertificateURLRoundTrip) {
    // The daemon wants a certificate: the browser is sent to the
    // certificate URL with the first URL as its query.
    HttpResult first = get(onDemandPort, "/needcert/page.html?x=1");
    EXPECT_EQ(first.status, 302) << zkntest::read_text(stack->apache().errorLog());
    const std::string back = base(onDemandPort) + "/needcert/page.html?x=1";
    // The first URL is appended as it is, so the Location has a second question mark, in ?x=1,
    // that belongs to the query and must survive the way back.
    EXPECT_EQ(first.header("location"), base(onDemandPort) + "/certlogin?" + back);

    // There Apache demands a certificate for that location alone (TLS 1.3's
    // post-handshake authentication, or renegotiation under TLS 1.2).
    HttpResult withCert = get(onDemandPort, "/certlogin?" + back, "plain");
    // A client that cannot authenticate after the handshake ends with no status or a 403. The
    // retry caps TLS at 1.2, where renegotiation takes that part.
    if (withCert.status == 0 || withCert.status == 403) {
        withCert = get(onDemandPort, "/certlogin?" + back, "plain", {"--tls-max", "1.2"});
    }
    EXPECT_EQ(withCert.status, 302) << withCert.error << zkntest::read_text(stack->apache().errorLog());
    EXPECT_EQ(withCert.header("location"), back);
    auto asked = stack->questionsFor("/certlogin");
    ASSERT_FALSE(asked.empty());
    // The last question is taken because the retry, or another test, may have asked about
    // /certlogin too.
    EXPECT_EQ(asked.back()["subject"], "CN=alice,OU=dev,O=Example Org,C=DE");
}

// A local path and an absolute URL with this server's scheme, name and port are kept; everything
// else in the table becomes /. Two slashes, or a slash and a backslash, look local but browsers
// read a host after them. The .evil.example row begins with the full text of this server's base,
// so comparing the prefix alone would accept it.
TEST_F(GlueTLS, CertificateURLReturnsOnlyToThisServer) {
    struct Case {
        std::string query;
        std::string location;
    } cases[] = {
        {"/local/page?a=b", "/local/page?a=b"},
        {base(optionalPort) + "/same/server", base(optionalPort) + "/same/server"},
        {"https://elsewhere.example/", "/"},
        {"//elsewhere.example/x", "/"},
        {"/\\elsewhere.example/x", "/"},
        {base(optionalPort) + ".evil.example/", "/"},
        {"https://localhost:1/other-port", "/"},
        {"", "/"},
    };
    for (const Case& c : cases) {
        // The optional-certificate host: the certificate URL is asked like
        // any request, and the return is decided afterwards.
        HttpResult r = get(optionalPort, c.query.empty() ? "/certlogin" : "/certlogin?" + c.query, "plain");
        EXPECT_EQ(r.status, 302) << c.query << r.error;
        EXPECT_EQ(r.header("location"), c.location) << c.query;
    }
}

}  // namespace
