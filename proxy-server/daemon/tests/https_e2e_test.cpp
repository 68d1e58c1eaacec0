// vortaned serving HTTPS end to end: curl with the CA made by the test
// reaches a junction over HTTPS as over HTTP, and the client-certificate
// modes decide between the answer and the failed-certificate page.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../http/server/tests/conn_tls_support.h"
#include "https_listener.h"
#include "jct_e2e_support.h"

namespace {

using jct_e2e::Echo;
using jct_e2e::JunctionTest;
using tls_test::Pki;

class HttpsE2e : public JunctionTest {
protected:
    void SetUp() override {
        JunctionTest::SetUp();
        if (IsSkipped()) return;
        if (access("/usr/bin/curl", X_OK) != 0 || access("/usr/bin/openssl", X_OK) != 0)
            GTEST_SKIP() << "needs curl and openssl";
        ASSERT_TRUE(Pki::get().ok()) << Pki::get().error();
        httpsPort_ = jct_e2e::serveHttps(instance_, httpsHold_);
        // Client certificates log their users in by their subject: the test
        // CA's client certificate is the user "client one".
        instance_.setStanza("authentication-mechanisms",
                            {"cert-ssl = " +
                             daemon_test::Instance::binary("web-runtime/authn/modules/tlsauthn/libtlsauthn.so")});
        storeCommands_.push_back({"user", "add", "client one", "--dn", "CN=client one,O=Kv Test"});
    }

    // identity: the junction passes the user on to the back end.
    bool start(const std::string& clientCerts, bool identity = false) {
        instance_.set("certificate", "accept-client-certs", clientCerts);
        jct_e2e::Backend& b = addBackend("demo");
        std::string xml = jct_e2e::junctionXml("/demo", "tcp", {jct_e2e::server(1, b.port())});
        if (identity) {
            const std::string none = "<CLIENTID>do not insert</CLIENTID>";
            xml.replace(xml.find(none), none.size(), "<CLIENTID>insert_all</CLIENTID>");
        }
        junction("/demo", xml);
        // The HTTPS listener starts after the HTTP one (its key database is
        // read first): ready means both answer. The hold stays until then so
        // no parallel test takes the port.
        const bool ready = startDaemon() && daemon_test::eventually([&] { return accepts(httpsPort_); });
        httpsHold_.release();
        return ready;
    }
    static bool accepts(int port) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(fd);
        return ok;
    }

    // curl over HTTPS: "-i" output (status line, headers, body).
    std::string curl(const std::string& path, const std::string& extra = "") {
        return tls_test::run("curl -sS -i --max-time 30 --cacert '" + Pki::get().path("ca.pem") +
                             "' --resolve localhost:" + std::to_string(httpsPort_) + ":127.0.0.1 " + extra +
                             " https://localhost:" + std::to_string(httpsPort_) + path);
    }
    std::string clientCert(const std::string& name) const {
        return "--cert '" + Pki::get().path(name + ".pem") + "' --key '" + Pki::get().path(name + ".key") + "'";
    }
    static std::string bodyOf(const std::string& out) {
        const size_t head = out.find("\r\n\r\n");
        return head == std::string::npos ? "" : out.substr(head + 4);
    }

    int httpsPort_ = 0;
    jct_e2e::PortHold httpsHold_;
};

TEST_F(HttpsE2e, HttpsGivesWhatHttpGivesThroughAJunction) {
    ASSERT_TRUE(start("never")) << log();
    jct_e2e::Client client(port());
    const jct_e2e::Response plain = client.get("/demo/page?x=1");
    ASSERT_EQ(plain.status, 200) << plain.describe() << log();
    const std::string secure = curl("/demo/page?x=1");
    EXPECT_EQ(secure.rfind("HTTP/1.1 200", 0), 0u) << secure << log();
    EXPECT_EQ(Echo(bodyOf(secure)).requestLine, Echo(plain.body).requestLine) << secure;
    EXPECT_EQ(Echo(bodyOf(secure)).requestLine, "GET /page?x=1 HTTP/1.1");
}

TEST_F(HttpsE2e, RequiredClientCertificate) {
    ASSERT_TRUE(start("required")) << log();
    // With a certificate of the trusted CA: the normal answer.
    const std::string with = curl("/demo/a", clientCert("client"));
    EXPECT_EQ(with.rfind("HTTP/1.1 200", 0), 0u) << with << log();
    EXPECT_EQ(Echo(bodyOf(with)).requestLine, "GET /a HTTP/1.1") << with << log();
    // Without one: the failed-certificate page, and the connection closes.
    const std::string without = curl("/demo/a");
    EXPECT_EQ(without.rfind("HTTP/1.1 ", 0), 0u) << without;
    EXPECT_EQ(without.find("GET /a HTTP/1.1"), std::string::npos) << without;
    EXPECT_NE(without.find("\"certfailure\""), std::string::npos) << without;
    EXPECT_NE(jct_e2e::lower(without).find("connection: close"), std::string::npos) << without;
}

// An optional certificate logs its user in without a page; without one the
// client stays unauthenticated.
TEST_F(HttpsE2e, OptionalClientCertificateLogsItsUserIn) {
    ASSERT_TRUE(start("optional", true)) << log();
    const std::string with = curl("/demo/a", clientCert("client"));
    ASSERT_EQ(with.rfind("HTTP/1.1 200", 0), 0u) << with << log();
    const Echo echo(bodyOf(with));
    EXPECT_EQ(echo.requestLine, "GET /a HTTP/1.1") << with;
    EXPECT_EQ(echo.values("yt-user"), std::vector<std::string>{"client one"}) << with;
    // The answer is the user's, and the login is on record.
    EXPECT_NE(jct_e2e::lower(with).find("cache-control: no-store\r\n"), std::string::npos) << with;
    const std::string audit = instance_.root() + "/var/kvweb/log/audit/authn.successful.log";
    EXPECT_TRUE(daemon_test::eventually(
        [&] {
            const std::string records = daemon_test::read_file(audit);
            return records.find("\"dvtrc authntype\":\"certificate\"") != std::string::npos &&
                   records.find("\"principal\":\"client one\"") != std::string::npos;
        },
        30))
        << daemon_test::read_file(audit);
    const std::string without = curl("/demo/a");
    ASSERT_EQ(without.rfind("HTTP/1.1 200", 0), 0u) << without;
    EXPECT_EQ(jct_e2e::lower(Echo(bodyOf(without)).value("yt-user")), "unauthenticated") << without;
    EXPECT_EQ(jct_e2e::lower(without).find("cache-control:"), std::string::npos) << without;
}

// On a listener that asks for certificates only as needed, the login form's
// certificate choice starts the prompt: a session for it and the redirect to
// the prompt's next stage.
TEST_F(HttpsE2e, TheLoginFormStartsTheCertificatePromptOnAnAsNeededListener) {
    instance_.set("server", "allow-unsolicited-logins", "yes");
    ASSERT_TRUE(start("prompt_as_needed")) << log();
    const std::string out = curl("/qzrvlogin.form", "--data 'login-form-type=cert'");
    EXPECT_EQ(out.rfind("HTTP/1.1 302", 0), 0u) << out << log();
    const std::string head = jct_e2e::lower(out.substr(0, out.find("\r\n\r\n")));
    EXPECT_NE(head.find("/qzrvcertpromptstagen"), std::string::npos) << out;
    EXPECT_NE(head.find("set-cookie: kv-s-session-id="), std::string::npos) << out;
}

// Step-up of a logged-in user: an object whose policy asks for the
// certificate's level gives the user logged in with a password the step-up
// page offering the certificate; once the user steps up with his
// certificate the object is served.
TEST_F(HttpsE2e, StepUpFromPasswordToCertificate) {
    instance_.set("server", "server-name", "https-e2e");
    instance_.set("server", "allow-unsolicited-logins", "yes");
    instance_.setStanza("authentication-levels", {"level = unauthenticated", "level = password", "level = ssl"});
    const std::string pw = instance_.home() + "/etc/client.pw";
    daemon_test::write_file(pw, "Cl1ent-One-Pass\n");
    storeCommands_.back().insert(storeCommands_.back().end(), {"--password-file", pw});
    storeCommands_.push_back({"pop", "create", "strong", "--auth-level", "2"});
    storeCommands_.push_back({"pop", "attach", "/Vortane/https-e2e/demo/strong", "strong"});
    ASSERT_TRUE(start("optional", true)) << log();
    const std::string jar = "-b '" + instance_.home() + "/jar' -c '" + instance_.home() + "/jar'";

    const std::string in =
        curl("/qzrvlogin.form", jar + " --data 'username=client%20one&password=Cl1ent-One-Pass&login-form-type=pwd'");
    ASSERT_EQ(in.rfind("HTTP/1.1 ", 0), 0u) << in << log();
    std::string r = curl("/demo/open/x", jar);
    ASSERT_EQ(r.rfind("HTTP/1.1 200", 0), 0u) << r << log();
    ASSERT_EQ(Echo(bodyOf(r)).values("yt-user"), std::vector<std::string>{"client one"}) << r;

    // The password's level is not enough: the step-up page names the
    // certificate's mechanism and leaves only its form on (the others are
    // commented out).
    r = curl("/demo/strong/x", jar);
    EXPECT_EQ(r.rfind("HTTP/1.1 200", 0), 0u) << r << log();
    EXPECT_NE(r.find("content=\"stepuplogin\""), std::string::npos) << r;
    EXPECT_NE(r.find("Level 2 is needed"), std::string::npos) << r;
    EXPECT_NE(r.find("method: ssl"), std::string::npos) << r;
    const auto offered = [&r](const std::string& kind) {
        const size_t form = r.find("name=\"login-form-type\" value=\"" + kind + "\"");
        const size_t comment = form == std::string::npos ? std::string::npos : r.rfind("<!--", form);
        return comment != std::string::npos && r.compare(comment, 8, "<!-- -->") == 0;
    };
    EXPECT_TRUE(offered("cert")) << r;
    EXPECT_FALSE(offered("pwd")) << r;
    EXPECT_FALSE(offered("token")) << r;
    EXPECT_EQ(r.find("GET /strong/x"), std::string::npos) << r;

    // Stepping up with the certificate: the object is served, and stays so.
    r = curl("/demo/strong/x", jar + " " + clientCert("client"));
    EXPECT_EQ(r.rfind("HTTP/1.1 200", 0), 0u) << r << log();
    EXPECT_EQ(Echo(bodyOf(r)).requestLine, "GET /strong/x HTTP/1.1") << r << log();
    r = curl("/demo/strong/y", jar);
    EXPECT_EQ(Echo(bodyOf(r)).requestLine, "GET /strong/y HTTP/1.1") << r << log();
}

}  // namespace

namespace {

// Extra toolkit attributes of the junctions may not name one of the
// attributes the junction TLS set-up sets itself: the start stops.
TEST_F(HttpsE2e, JunctionToolkitAttributeOfTheOwnListStopsStartUp) {
    instance_.set("ssl", "jct-tlk-attr-name", "enum:438:1");
    EXPECT_FALSE(start("never"));
    EXPECT_TRUE(logEventually("QNFWA2093E")) << log();
    EXPECT_NE(log().find("enum:438:1"), std::string::npos) << log();
}

}  // namespace
