// TLS junctions end to end: a python3 ssl back end with certificates made by
// the openssl command, the junction key database as a PKCS#12 file with its
// password in a stash file, server DN checks and the junction's own client
// certificate.
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "jct_e2e_support.h"

namespace {

using jct_e2e::Echo;
using jct_e2e::JunctionTest;
using jct_e2e::Response;
using ::testing::HasSubstr;
using ::testing::Not;

const char* const kOpenssl = "/usr/bin/openssl";

// A CA, a back-end certificate (subject CN=backend.test, valid for
// 127.0.0.1), the junction's client certificate (CN=vortane-junction), a
// certificate from a CA nobody trusts, and the junction key database: the
// client certificate under the label "jct-client" and the CA as trusted
// signer.
class Pki {
  public:
    explicit Pki(std::string dir) : dir_(std::move(dir)) {}

    std::string file(const std::string& name) const { return dir_ + "/" + name; }

    bool make() {
        return ca("ca") && ca("rogue-ca") && leaf("server", "/CN=backend.test", "ca", true) &&
               leaf("client", "/CN=vortane-junction", "ca", false) &&
               leaf("rogue", "/CN=backend.test", "rogue-ca", true) &&
               run({kOpenssl, "pkcs12", "-export", "-in", file("client.pem"), "-inkey",
                    file("client.key"), "-certfile", file("ca.pem"), "-name", "jct-client", "-out",
                    file("keydb.p12"), "-passout", "pass:" + password()}) &&
               stash();
    }

    std::string password() const { return "kdb-" + std::to_string(getpid()); }
    const std::string& errors() const { return errors_; }

  private:
    bool run(const std::vector<std::string>& args) {
        const daemon_test::RunResult r = daemon_test::run_program(args, {}, dir_);
        if (r.status != 0) errors_ += args[1] + ": " + r.err + "\n";
        return r.status == 0;
    }
    bool ca(const std::string& name) {
        return run({kOpenssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                    "-nodes", "-keyout", file(name + ".key"), "-out", file(name + ".pem"), "-days",
                    "2", "-subj", "/CN=" + name});
    }
    bool leaf(const std::string& name, const std::string& subject, const std::string& issuer,
              bool server) {
        const std::string ext = file(name + ".ext");
        daemon_test::write_file(ext, server ? "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                                            : "extendedKeyUsage=clientAuth\n");
        return run({kOpenssl, "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                    "-nodes", "-keyout", file(name + ".key"), "-out", file(name + ".csr"), "-subj",
                    subject}) &&
               run({kOpenssl, "x509", "-req", "-in", file(name + ".csr"), "-CA",
                    file(issuer + ".pem"), "-CAkey", file(issuer + ".key"), "-CAcreateserial",
                    "-out", file(name + ".pem"), "-days", "2", "-extfile", ext});
    }
    bool stash() {
        daemon_test::write_file(file("keydb.sth"), password() + "\n");
        return chmod(file("keydb.sth").c_str(), 0600) == 0;
    }

    std::string dir_;
    std::string errors_;
};

class JctE2eTls : public JunctionTest {
  protected:
    void SetUp() override {
        JunctionTest::SetUp();
        if (IsSkipped()) return;
        if (access(kOpenssl, X_OK) != 0) GTEST_SKIP() << "needs the openssl command";
        pki_ = std::make_unique<Pki>(instance_.root() + "/pki");
        std::filesystem::create_directories(instance_.root() + "/pki");
        ASSERT_TRUE(pki_->make()) << pki_->errors();
        instance_.set("junction", "jct-cert-keyfile", pki_->file("keydb.p12"));
        instance_.set("junction", "jct-cert-keyfile-stash", pki_->file("keydb.sth"));
        instance_.set("junction", "https-timeout", "30");
        // Pings get their own connection, closed after the answer: pooled
        // connections are the requests' alone.
        instance_.set("junction", "ping-uri", "/_mode/close/ping");
    }

    // A TLS back end with the given certificate; it asks for the client's
    // certificate and, when `requireClient`, insists on one.
    jct_e2e::Backend& tlsBackend(const std::string& cert, bool requireClient) {
        std::vector<std::string> options{"--tls-cert", pki_->file(cert + ".pem"), "--tls-key",
                                         pki_->file(cert + ".key"), "--tls-ca", pki_->file("ca.pem")};
        if (requireClient) options.push_back("--require-client-cert");
        return addBackend("tls", options);
    }

    // "/jct" of type ssl to one server with the given server DN ("" for
    // none), presenting the labelled client certificate when `label` is set.
    void sslJunction(const jct_e2e::Backend& b, const std::string& serverDn, const std::string& label) {
        jct_e2e::ServerEntry s = jct_e2e::server(1, b.port());
        if (!serverDn.empty()) s.extra = "\t<SERVERDN>" + serverDn + "</SERVERDN>\n";
        const std::string members =
            label.empty() ? "" : "\t<MUTAUTHCERT/>\n\t<MUTAUTHCERTLABEL>" + label + "</MUTAUTHCERTLABEL>\n";
        junction("/jct", jct_e2e::junctionXml("/jct", "ssl", {s}, members));
    }

    std::unique_ptr<Pki> pki_;
};

TEST_F(JctE2eTls, RightServerDnPassesAndTheBackEndSeesTheJunctionCertificate) {
    jct_e2e::Backend& b = tlsBackend("server", true);
    sslJunction(b, "CN=backend.test", "jct-client");
    ASSERT_TRUE(startDaemon()) << log();

    // One client connection throughout: each request starts only after the
    // previous one has handed its back-end connection back to the pool.
    jct_e2e::Client client(port());
    const Response r = client.get("/jct/secure?x=1");
    ASSERT_EQ(r.status, 200) << r.describe() << log() << b.errors();
    EXPECT_EQ(Echo(r.body).requestLine, "GET /secure?x=1 HTTP/1.1");
    EXPECT_THAT(r.header("x-client-subject"), HasSubstr("vortane-junction"));
    // The virtual host of a TLS server on a port other than 443.
    EXPECT_EQ(Echo(r.body).value("host"), "127.0.0.1:" + std::to_string(b.port()));

    // Later requests reuse the pooled TLS connection.
    std::set<std::string> connections{r.header("x-connection-id")};
    for (int i = 0; i < 5; ++i) {
        const Response again = client.get("/jct/again");
        ASSERT_EQ(again.status, 200) << again.describe();
        connections.insert(again.header("x-connection-id"));
    }
    EXPECT_EQ(connections.size(), 1u);
}

struct TlsFailure {
    const char* name;
    const char* cert;       // back end's certificate
    const char* serverDn;   // configured server DN
    const char* label;      // client certificate label, "" for none
};

void PrintTo(const TlsFailure& c, std::ostream* os) { *os << c.name; }

class JctE2eTlsRefusedServer : public JctE2eTls, public ::testing::WithParamInterface<TlsFailure> {};

// A back end whose certificate does not match what the junction expects is
// never sent the request; the client learns that the mutual authentication
// with the back end failed.
TEST_P(JctE2eTlsRefusedServer, ConnectionFailsAndTheClientGetsTheMutualAuthenticationPage) {
    const TlsFailure& c = GetParam();
    jct_e2e::Backend& b = tlsBackend(c.cert, false);
    sslJunction(b, c.serverDn, c.label);
    ASSERT_TRUE(startDaemon()) << log();

    const Response r = jct_e2e::get(port(), "/jct/secret");
    ASSERT_TRUE(r.complete) << r.describe();
    EXPECT_FALSE(r.has("x-backend")) << r.describe();
    EXPECT_TRUE(jct_e2e::pageShows(r, "QNFWA1090I", 0x38cf0442)) << r.describe() << log();
    for (const std::string& line : b.requests()) EXPECT_THAT(line, Not(HasSubstr("secret")));
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, JctE2eTlsRefusedServer,
    ::testing::Values(
        TlsFailure{"WrongServerDnWithClientCertificate", "server", "CN=other.test", "jct-client"},
        // The DN is checked whenever it is configured, not only together
        // with a client certificate.
        TlsFailure{"WrongServerDnWithoutClientCertificate", "server", "CN=other.test", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A chain that does not lead to a signer of the junction key database is
// refused even when its subject is the configured one.
TEST_F(JctE2eTls, UntrustedServerCertificateIsRefused) {
    jct_e2e::Backend& b = tlsBackend("rogue", false);
    sslJunction(b, "CN=backend.test", "");
    ASSERT_TRUE(startDaemon()) << log();

    const Response r = jct_e2e::get(port(), "/jct/secret");
    ASSERT_TRUE(r.complete) << r.describe();
    EXPECT_GE(r.status, 500) << r.describe();
    EXPECT_FALSE(r.has("x-backend")) << r.describe();
    for (const std::string& line : b.requests()) EXPECT_THAT(line, Not(HasSubstr("secret")));
}

// A client certificate label the key database does not hold: the junction
// is not loaded.
TEST_F(JctE2eTls, MissingKeyLabelLeavesTheJunctionOut) {
    jct_e2e::Backend& b = tlsBackend("server", false);
    sslJunction(b, "CN=backend.test", "no-such-label");
    ASSERT_TRUE(startDaemon()) << log();

    EXPECT_TRUE(logEventually("QNFWM1471I")) << log();
    const Response r = jct_e2e::get(port(), "/jct/x");
    EXPECT_FALSE(r.has("x-backend")) << r.describe();
}

}  // namespace
