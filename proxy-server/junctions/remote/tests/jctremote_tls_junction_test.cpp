// A TLS junction built from its definition record forwarding requests to a
// real TLS back end (a python3 ssl server on 127.0.0.1) with certificates
// made by the openssl command: the server DN and chain checks, the client
// certificate of the key label, key labels missing from the key database,
// and session resumption when the back end closes after each answer.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "dvweb/SSLConnection.h"
#include "http/server/h_s_t.h"
#include "jctremote_junction_support.h"
#include "jctremote_tls_support.h"
#include "junctions/remote/SSLJunction.h"
#include "junctions/remote/SSLJunctionServer.h"
#include "server/config/kx_config.h"
#include "wwa_msgs.h"
#include "wwm_msgs.h"
#include "wyt_msgs.h"

using namespace jctjunction_test;
using jcttls_test::Pki;
using jcttls_test::TlsBackend;

namespace {

class TlsJunctionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!jcttls_test::run("command -v openssl"))
            GTEST_SKIP() << "the openssl command is needed to make the test certificates";
        ASSERT_TRUE(pki_.ok()) << "making the test certificates failed";
        kxcfg.junction_ping_method = const_cast<char*>("HEAD");
        kxcfg.junction_ping_uri = const_cast<char*>("/");
        kxcfg.server_web_host_name = const_cast<char*>("proxy.example");
        previous_ = JunctionFactory::factory_;
        auto* compound = new CompoundJunctionFactory();
        compound->addFactory(new SSLJunctionFactory());
        JunctionFactory::factory_ = compound;
        startTls(pki_.file("junction.p12"));
    }
    void TearDown() override {
        junction_.reset();
        if (JunctionFactory::factory_ != previous_) delete JunctionFactory::factory_;
        JunctionFactory::factory_ = previous_;
        SSLJunctionFactory::shutdownSSLJunctions();
        kxcfg.junction_ping_method = nullptr;
        kxcfg.junction_ping_uri = nullptr;
        kxcfg.server_web_host_name = nullptr;
    }

    void startTls(const std::string& keyFile) {
        SSLSettings settings;
        settings.keyFile = keyFile;
        settings.stashFile = pki_.file("junction.sth");
        ASSERT_EQ(0ul, SSLJunctionFactory::initSSLJunctions(settings));
    }

    // A TLS junction "/jct" to the back end; returns the build status.
    unsigned long build(const TlsBackend& backEnd, const char* serverDN, const char* keyLabel) {
        const uint32_t mutual = keyLabel != nullptr ? static_cast<uint32_t>(JCT_FLAG_MUTAUTHCERT) : 0u;
        Record record("/jct", JCT_TYPE_SSL, JCT_BASICAUTH_FILTER | mutual);
        record.addServer("127.0.0.1", backEnd.port(), JCT_TYPE_SSL);
        tarv_jct_server_s_t& server = record.r.ext.servers[0];
        if (serverDN != nullptr) server.server_dn = strdup(serverDN);
        if (keyLabel != nullptr) server.mutual_auth = strdup(keyLabel);
        Junction* junction = nullptr;
        const unsigned long st = JunctionFactory::buildJunction(&record.r, &junction);
        junction_.reset(dynamic_cast<SSLJunction*>(junction));
        if (st == 0) {
            EXPECT_NE(nullptr, junction_);
        }
        return st;
    }

    SSLJunctionServer* server() { return dynamic_cast<SSLJunctionServer*>(junction_->servers()[0]); }

    unsigned long get(const std::string& target, std::string* body) {
        return getThroughJunction(junction_.get(), &h_, target, "", &response_, body);
    }

    std::string header(const char* name) const {
        const char* value = response_->headers.get(name);
        return value != nullptr ? value : "";
    }

    Pki pki_;
    h_s_t h_;
    JunctionFactory* previous_ = nullptr;
    std::unique_ptr<SSLJunction> junction_;
    std::unique_ptr<HTTPResponse> response_;
};

TEST_F(TlsJunctionTest, KindReportsHttpsAndItsTypes) {
    TlsBackend backEnd(pki_, false);
    ASSERT_EQ(0ul, build(backEnd, Pki::kServerDN, nullptr));
    EXPECT_EQ(JCT_TYPE_SSL, junction_->getType());
    EXPECT_EQ(4u, junction_->getProtocolFlag());
    EXPECT_EQ(JCT_TYPE_SSL, server()->getType());
    std::string scheme;
    uint16_t port = 0;
    server()->getURLInfo(&scheme, &port);
    EXPECT_EQ("https", scheme);
    EXPECT_EQ(443, port);
}

TEST_F(TlsJunctionTest, RequestIsForwardedOverTlsWhenTheServerDNMatches) {
    TlsBackend backEnd(pki_, false);
    ASSERT_GT(backEnd.port(), 0);
    ASSERT_EQ(0ul, build(backEnd, Pki::kServerDN, nullptr));
    std::string body;
    ASSERT_EQ(0ul, get("/jct/path?q=1", &body));
    EXPECT_EQ(200u, response_->statusCode);
    EXPECT_EQ("GET /path?q=1 HTTP/1.1", body);
    EXPECT_EQ("", header("x-client-subject"));

    std::string presented;
    EXPECT_EQ(0ul, server()->testConnection(&presented));
    EXPECT_EQ(Pki::kServerDN, presented);
}

// A configured server DN is checked with and without a client certificate;
// the client sees the mutual-authentication failure.
TEST_F(TlsJunctionTest, WrongServerDNFailsTheConnection) {
    TlsBackend plain(pki_, false);
    TlsBackend withClientCertificate(pki_, true);
    struct Case {
        const char* what;
        const TlsBackend* backEnd;
        const char* label;
    } cases[] = {{"without client certificate", &plain, nullptr},
                 {"with client certificate", &withClientCertificate, "jct-client"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(0ul, build(*c.backEnd, "CN=impostor.test,O=Kv Test", c.label));
        std::string body;
        EXPECT_EQ(QNFWA1090I, get("/jct/x", &body));
        std::string presented;
        EXPECT_EQ(0x38d534c2ul, server()->testConnection(&presented));
        EXPECT_EQ(Pki::kServerDN, presented);
    }
}

TEST_F(TlsJunctionTest, ServerChainMustLeadToASignerOfTheKeyDatabase) {
    SSLJunctionFactory::shutdownSSLJunctions();
    startTls(pki_.file("other.p12"));
    TlsBackend backEnd(pki_, false);
    ASSERT_EQ(0ul, build(backEnd, nullptr, nullptr));
    std::string message;
    EXPECT_EQ(QNFYT1216E, server()->testConnection(&message));
    std::string body;
    EXPECT_NE(0ul, get("/jct/x", &body));
}

TEST_F(TlsJunctionTest, ClientCertificateOfTheKeyLabelReachesTheBackEnd) {
    TlsBackend backEnd(pki_, true);
    ASSERT_EQ(0ul, build(backEnd, Pki::kServerDN, "jct-client"));
    std::string body;
    ASSERT_EQ(0ul, get("/jct/mutual", &body));
    EXPECT_EQ(Pki::kClientSubject, header("x-client-subject"));
}

TEST_F(TlsJunctionTest, KeyLabelMissingFromTheKeyDatabaseIsRefusedAtLoad) {
    TlsBackend backEnd(pki_, true);
    EXPECT_EQ(QNFWM1471I, build(backEnd, Pki::kServerDN, "no-such-label"));
    EXPECT_EQ(0x38cfc5bful, QNFWM1471I);
}

// The back end closes after every answer: each request makes a new
// handshake, which offers the session of the first one.
TEST_F(TlsJunctionTest, NewConnectionsResumeTheServersSession) {
    TlsBackend backEnd(pki_, false);
    ASSERT_EQ(0ul, build(backEnd, Pki::kServerDN, nullptr));
    std::string body;
    ASSERT_EQ(0ul, get("/jct/one", &body));
    EXPECT_EQ("0", header("x-session-reused"));
    EXPECT_TRUE(server()->tlsState().hasSavedSession());
    for (const char* path : {"/jct/two", "/jct/three"}) {
        ASSERT_EQ(0ul, get(path, &body));
        EXPECT_EQ("1", header("x-session-reused")) << path;
    }
    EXPECT_EQ("3", header("x-connection-count"));
}

}  // namespace
