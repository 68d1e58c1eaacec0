// Client certificates asked for only when needed, and step-up across
// mechanisms, end to end: vortaned's HTTPS listener in "prompt_as_needed"
// mode (TLS 1.2, certificates made by the test's own CA with openssl), curl
// presenting the certificate in the renegotiation the prompt asks for, the
// token-card agent for the token level, and the policy store's user
// "client one" whom the certificate's subject names.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../../http/server/tests/conn_tls_support.h"
#include "https_listener.h"
#include "jct_e2e_support.h"
#include "kvtest/token_agent.h"

namespace {

using jct_e2e::Echo;
using jct_e2e::JunctionTest;
using ::testing::HasSubstr;
using ::testing::Not;
using tls_test::Pki;

constexpr const char* kServer = "cert-e2e";
constexpr const char* kPassword = "Cl1ent-One-Pass";
constexpr const char* kPin = "24681357";

// The answers of curl -i, one after the other, each body as long as its
// content-length.
struct Answer {
    int status = 0;
    std::string head;
    std::string body;
};
std::vector<Answer> answersOf(const std::string& out) {
    std::vector<Answer> all;
    size_t at = 0;
    while (out.compare(at, 7, "HTTP/1.") == 0) {
        const size_t end = out.find("\r\n\r\n", at);
        if (end == std::string::npos) break;
        Answer a;
        a.head = out.substr(at, end - at);
        a.status = std::atoi(out.c_str() + at + 9);
        at = end + 4;
        const std::string head = jct_e2e::lower(a.head);
        const size_t length = head.find("\ncontent-length:");
        const size_t size = length == std::string::npos ? out.size() - at
                                                        : std::strtoul(head.c_str() + length + 16, nullptr, 10);
        // curl shows no body of a redirect it follows.
        a.body = out.compare(at, 7, "HTTP/1.") == 0 ? std::string() : out.substr(at, size);
        at += a.body.size();
        all.push_back(a);
    }
    return all;
}

std::string pageOf(const Answer& a) {
    const std::string marker = "name=\"vortane-page\" content=\"";
    const size_t at = a.body.find(marker);
    if (at == std::string::npos) return "";
    const size_t start = at + marker.size();
    return a.body.substr(start, a.body.find('"', start) - start);
}

class CertStepUpE2e : public JunctionTest {
protected:
    void SetUp() override {
        JunctionTest::SetUp();
        if (IsSkipped()) return;
        if (access("/usr/bin/curl", X_OK) != 0 || access("/usr/bin/openssl", X_OK) != 0)
            GTEST_SKIP() << "needs curl and openssl";
        ASSERT_TRUE(Pki::get().ok()) << Pki::get().error();
        httpsPort_ = jct_e2e::serveHttps(instance_, httpsHold_);
        instance_.set("server", "server-name", kServer);
        instance_.set("server", "force-tag-value-prefix", "no");
        instance_.set("certificate", "accept-client-certs", "prompt_as_needed");
        instance_.set("token", "token-auth", "both");
        instance_.setStanza("authentication-levels", {"level = unauthenticated", "level = password",
                                                      "level = token-card", "level = ssl"});
        agent_ = std::make_unique<kvtest::TokenAgent>(daemon_test::Instance::binary("platform/tokenagent/kvacectl"),
                                                      instance_.home() + "/etc/kvace");
        if (agent_->toolsMissing()) GTEST_SKIP() << agent_->error();
        ASSERT_TRUE(agent_->ok() && agent_->addUser("client one", kPin)) << agent_->error();
        instance_.setStanza(
            "authentication-mechanisms",
            {"cert-ssl = " + daemon_test::Instance::binary("web-runtime/authn/modules/tlsauthn/libtlsauthn.so"),
             "token-card = " +
                 daemon_test::Instance::binary("web-runtime/authn/modules/passcodeauth/libpasscodeauth.so")});
        jct_e2e::Backend& b = addBackend("demo");
        std::string xml = jct_e2e::junctionXml("/demo", "tcp", {jct_e2e::server(1, b.port())});
        const std::string none = "<CLIENTID>do not insert</CLIENTID>";
        xml.replace(xml.find(none), none.size(), "<CLIENTID>insert_all</CLIENTID>");
        junction("/demo", xml);
        const std::string pw = instance_.home() + "/etc/client.pw";
        daemon_test::write_file(pw, std::string(kPassword) + "\n");
        const std::string base = std::string("/Vortane/") + kServer + "/demo";
        storeCommands_ = {
            {"acl", "set", "default-vortane", "unauthenticated", "T"},
            {"acl", "set", "default-vortane", "any-other", "Trx"},
            {"user", "add", "client one", "--dn", "CN=client one,O=Kv Test", "--password-file", pw},
            {"pop", "create", "tagged", "--attribute", "HTTP-Tag-Value=AUTHENTICATION_LEVEL=x-level",
             "--attribute", "HTTP-Tag-Value=AZN_CRED_AUTH_METHOD=x-method"},
            {"pop", "attach", base, "tagged"},
            {"pop", "create", "token-level", "--auth-level", "2", "--attribute",
             "HTTP-Tag-Value=AUTHENTICATION_LEVEL=x-level"},
            {"pop", "attach", base + "/token", "token-level"},
            {"pop", "create", "cert-level", "--auth-level", "3", "--attribute",
             "HTTP-Tag-Value=AUTHENTICATION_LEVEL=x-level"},
            {"pop", "attach", base + "/cert", "cert-level"},
        };
    }

    bool start() {
        const bool ready = startDaemon({{"KVACE_AGENT_FILE", agent_->file()}}) &&
                           daemon_test::eventually([&] { return accepts(httpsPort_); });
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

    // curl over HTTPS (TLS 1.2, the session's cookie jar, following
    // redirects when asked) with the client certificate when given.
    std::vector<Answer> curl(const std::string& path, const std::string& extra = "", bool follow = false,
                             bool withCert = false) {
        std::string command = "curl -sS -i --max-time 30 --tlsv1.2 --tls-max 1.2 --cacert '" + Pki::get().path("ca.pem") +
                              "' --resolve localhost:" + std::to_string(httpsPort_) + ":127.0.0.1 -b '" + jar() +
                              "' -c '" + jar() + "' " + extra;
        if (follow) command += " -L --max-redirs 20";
        if (withCert)
            command += " --cert '" + Pki::get().path("client.pem") + "' --key '" + Pki::get().path("client.key") + "'";
        return answersOf(tls_test::run(command + " https://localhost:" + std::to_string(httpsPort_) + path));
    }
    std::string jar() const { return instance_.home() + "/jar"; }
    static const Answer& last(const std::vector<Answer>& all) {
        static const Answer none;
        return all.empty() ? none : all.back();
    }
    static std::string describe(const std::vector<Answer>& all) {
        std::string out;
        for (const Answer& a : all) out += a.head + "\n\n" + a.body.substr(0, 400) + "\n----\n";
        return out;
    }
    std::vector<Answer> passwordLogin() {
        curl("/demo/open/start");
        return curl("/qzrvlogin.form", "--data 'username=client%20one&password=" + std::string(kPassword) +
                                           "&login-form-type=pwd'");
    }

    int httpsPort_ = 0;
    jct_e2e::PortHold httpsHold_;
    std::unique_ptr<kvtest::TokenAgent> agent_;
};

// The login page's certificate section starts the prompt; the renegotiation
// it asks for brings the certificate, whose subject is logged in and
// served; the session keeps it without prompting again.
TEST_F(CertStepUpE2e, TheCertificatePromptLogsTheSubjectsUserIn) {
    ASSERT_TRUE(start()) << log();
    const std::vector<Answer> first = curl("/demo/private/page");
    EXPECT_EQ(pageOf(last(first)), "certlogin") << describe(first) << log();
    const std::vector<Answer> prompted = curl("/qzrvlogin.form", "--data 'login-form-type=cert'", true, true);
    ASSERT_FALSE(prompted.empty()) << log();
    EXPECT_EQ(prompted.front().status, 302) << describe(prompted);
    EXPECT_THAT(jct_e2e::lower(prompted.front().head), HasSubstr("/qzrvcertpromptstagen"));
    EXPECT_EQ(last(prompted).status, 200) << describe(prompted) << log();
    const Echo echo(last(prompted).body);
    EXPECT_EQ(echo.requestLine, "GET /private/page HTTP/1.1") << describe(prompted);
    EXPECT_EQ(echo.values("yt-user"), std::vector<std::string>{"client one"});
    EXPECT_EQ(echo.value("x-method"), "ssl");
    // Mapped once per session: later connections (no certificate asked
    // for) go on as the same user.
    const std::vector<Answer> later = curl("/demo/private/again");
    EXPECT_EQ(last(later).status, 200) << describe(later);
    EXPECT_EQ(Echo(last(later).body).values("yt-user"), std::vector<std::string>{"client one"});
    // A prompt stage asked by the logged-in session: the certificate
    // failure page of an as-needed listener.
    const std::vector<Answer> stage = curl("/qzrvcertpromptstage1");
    EXPECT_EQ(pageOf(last(stage)), "certfailure") << describe(stage);
    EXPECT_TRUE(jct_e2e::pageShows(jct_e2e::Response{true, last(stage).status, "", {}, last(stage).body}, "QNFWA1124W",
                                   0x38cf0464))
        << describe(stage);
}

// Without a certificate the stages follow each other as often as
// cert-prompt-max-tries allows, then the certificate failure page.
TEST_F(CertStepUpE2e, PromptTriesAreBounded) {
    instance_.set("certificate", "cert-prompt-max-tries", "3");
    ASSERT_TRUE(start()) << log();
    curl("/demo/private/page");
    const std::vector<Answer> tries = curl("/qzrvlogin.form", "--data 'login-form-type=cert'", true, false);
    size_t stages = 0;
    for (const Answer& a : tries)
        if (a.status == 302 && jct_e2e::lower(a.head).find("/qzrvcertpromptstagen") != std::string::npos) ++stages;
    EXPECT_EQ(stages, 4u) << describe(tries);  // the start and three more tries
    EXPECT_EQ(pageOf(last(tries)), "certfailure") << describe(tries) << log();
    EXPECT_THAT(last(tries).body, Not(HasSubstr("GET /private/page")));
}

// Step-up from a password login: the token card's level completes with a
// passcode, the certificate's by the prompt; the objects are served in the
// same session, and a session at the higher level is not asked again.
TEST_F(CertStepUpE2e, StepUpFromPasswordToTokenCardAndCertificate) {
    ASSERT_TRUE(start()) << log();
    const std::vector<Answer> in = passwordLogin();
    ASSERT_FALSE(in.empty()) << log();
    std::vector<Answer> r = curl("/demo/open/x");
    ASSERT_EQ(last(r).status, 200) << describe(r);
    EXPECT_EQ(Echo(last(r).body).value("x-level"), "1");

    r = curl("/demo/token/x");
    EXPECT_EQ(pageOf(last(r)), "stepuplogin") << describe(r) << log();
    EXPECT_THAT(last(r).body, HasSubstr("method: token-card"));
    EXPECT_THAT(last(r).body, Not(HasSubstr("GET /token/x")));
    r = curl("/qzrvlogin.form", "--data 'username=client%20one&password=" + std::string(kPin) +
                                    agent_->code("client one", 0) + "&login-form-type=token'",
             true);
    EXPECT_EQ(last(r).status, 200) << describe(r) << log();
    EXPECT_EQ(Echo(last(r).body).requestLine, "GET /token/x HTTP/1.1") << describe(r);
    EXPECT_EQ(Echo(last(r).body).value("x-level"), "2");

    r = curl("/demo/cert/y");
    EXPECT_EQ(pageOf(last(r)), "stepuplogin") << describe(r);
    EXPECT_THAT(last(r).body, HasSubstr("method: ssl"));
    r = curl("/qzrvlogin.form", "--data 'login-form-type=cert'", true, true);
    EXPECT_EQ(last(r).status, 200) << describe(r) << log();
    EXPECT_EQ(Echo(last(r).body).requestLine, "GET /cert/y HTTP/1.1") << describe(r);
    EXPECT_EQ(Echo(last(r).body).value("x-level"), "3");
    EXPECT_EQ(Echo(last(r).body).values("yt-user"), std::vector<std::string>{"client one"});

    // Both objects now, without another prompt.
    for (const char* path : {"/demo/cert/z", "/demo/token/z"}) {
        r = curl(path);
        EXPECT_EQ(r.size(), 1u) << path << describe(r);
        EXPECT_EQ(last(r).status, 200) << path << describe(r);
        EXPECT_EQ(Echo(last(r).body).value("x-level"), "3") << path;
    }
}

// Page 9 on a listener that does not ask for certificates as needed: there
// is no such page.
TEST_F(CertStepUpE2e, PromptStagesAreNotFoundElsewhere) {
    ASSERT_TRUE(start()) << log();
    // Over plain HTTP, with a password session.
    jct_e2e::Client client(port());
    const jct_e2e::Response prompt = client.get("/demo/x");
    std::string cookie;
    for (const auto& [name, value] : prompt.headers)
        if (name == "set-cookie" && value.rfind("KV-H-session-id=", 0) == 0) cookie = value.substr(0, value.find(';'));
    ASSERT_FALSE(cookie.empty()) << prompt.describe();
    const std::string body = "username=client%20one&password=" + std::string(kPassword) + "&login-form-type=pwd";
    const jct_e2e::Response in = client.exchange("POST /qzrvlogin.form HTTP/1.1\r\nhost: 127.0.0.1\r\ncookie: " + cookie +
                                                 "\r\ncontent-type: application/x-www-form-urlencoded\r\n"
                                                 "content-length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    ASSERT_EQ(in.status, 302) << in.describe() << log();
    for (const auto& [name, value] : in.headers)
        if (name == "set-cookie" && value.rfind("KV-H-session-id=", 0) == 0) cookie = value.substr(0, value.find(';'));
    const jct_e2e::Response stage = client.get("/qzrvcertpromptstage2", "cookie: " + cookie + "\r\n");
    EXPECT_EQ(stage.status, 404) << stage.describe();
    EXPECT_TRUE(jct_e2e::pageShows(stage, "QNFWA1064E", 0x38cf0428)) << stage.describe();
}

}  // namespace
