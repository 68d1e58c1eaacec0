// The mutual junction: one back-end host with a TCP port and a TLS port,
// against two real echo back ends on 127.0.0.1 (one plain, one TLS with
// certificates made by the openssl command). HTTPS clients' requests go to
// the TLS port, HTTP clients' to the TCP port, each side over its own pooled
// connections; pings, connection tests, aliases, conflicts and conversion
// cover both sides.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dvweb/ByteStream.h"
#include "http/server/h_s_t.h"
#include "jctremote_junction_support.h"
#include "jctremote_proxy_support.h"
#include "jctremote_tls_support.h"
#include "junctions/remote/MutualJunction.h"
#include "junctions/remote/MutualJunctionServer.h"
#include "junctions/remote/SSLJunction.h"
#include "kvtest/free_port.h"
#include "server/config/kx_config.h"
#include "wwa_msgs.h"

using namespace jctjunction_test;
using jctproxy_test::EchoBackend;
using jctproxy_test::TempDir;
using jcttls_test::Pki;

namespace {

// Fixture for one mutual junction at "/jct". SetUp installs a factory that builds this kind alone
// and the TLS key material, build() makes the junction from a record, and get() sends a request as
// an HTTPS or HTTP client and leaves the answer in response_. Back ends are started by the tests
// that need them, because build() itself needs no listener.
class MutualJunctionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // GoogleTest runs TearDown even after a skip or a fatal failure here, so whatever TearDown
        // undoes must be correct for a SetUp that stopped at any step.
        if (!jcttls_test::run("command -v openssl"))
            GTEST_SKIP() << "the openssl command is needed to make the test certificates";
        ASSERT_TRUE(pki_.ok()) << "making the test certificates failed";
        kxcfg.junction_ping_method = const_cast<char*>("HEAD");
        kxcfg.junction_ping_uri = const_cast<char*>("/");
        kxcfg.server_web_host_name = const_cast<char*>("proxy.example");
        // Room for more than the one idle connection per side that the pooling test counts.
        kxcfg.junction_max_cached_persistent_connections = 8;
        kxcfg.junction_persistent_con_timeout = 300;
        previous_ = JunctionFactory::factory_;
        auto* compound = new CompoundJunctionFactory();
        compound->addFactory(new MutualJunctionFactory());
        JunctionFactory::factory_ = compound;
        // Set only once the factory is replaced. If SetUp stopped earlier, previous_ is still
        // null, and an unconditional TearDown would delete the process's own factory and leave
        // none for the next test.
        installed_ = true;
        SSLSettings settings;
        settings.keyFile = pki_.file("junction.p12");
        settings.stashFile = pki_.file("junction.sth");
        ASSERT_EQ(0ul, SSLJunctionFactory::initSSLJunctions(settings));
    }
    void TearDown() override {
        // The junction goes first, while the factory and the TLS set-up it was built under still
        // exist.
        junction_.reset();
        if (installed_) {
            delete JunctionFactory::factory_;
            JunctionFactory::factory_ = previous_;
        }
        SSLJunctionFactory::shutdownSSLJunctions();
    }

    std::vector<std::string> tlsOptions() const {
        return {"--tls-cert", pki_.file("server.pem"), "--tls-key", pki_.file("server.key")};
    }

    // A record of a mutual junction "/jct" with one server.
    static void fillServer(tarv_jct_server_s_t* s, int tlsPort, const char* tlsVirtualHost) {
        // Expects an entry zeroed by addServer: with no virtual host name given, the field simply
        // stays null. The strings are heap copies because the record owns them and jct_destroy
        // releases them.
        s->mutual_ssl_port = tlsPort;
        if (tlsVirtualHost != nullptr) s->mutual_ssl_virtual_host = strdup(tlsVirtualHost);
        s->server_dn = strdup(Pki::kServerDN);
    }

    // Hands back the factory's status instead of asserting it, so that a test can expect a
    // refusal. The record is freed on return while the junction lives on in junction_.
    unsigned long build(int tcpPort, int tlsPort, const char* tlsVirtualHost = nullptr) {
        // Tests call build() in a loop; the earlier junction is gone before its successor is made.
        junction_.reset();
        Record record("/jct", JCT_TYPE_MUTUAL, JCT_BASICAUTH_FILTER);
        record.addServer("127.0.0.1", tcpPort, JCT_TYPE_MUTUAL);
        // The entry's address is taken only after addServer, whose realloc may move the array.
        fillServer(&record.r.ext.servers[0], tlsPort, tlsVirtualHost);
        Junction* junction = nullptr;
        const unsigned long st = JunctionFactory::buildJunction(&record.r, &junction);
        // The cast gives null for a junction of another kind, which the expectation below reports
        // when the build claimed success.
        junction_.reset(dynamic_cast<MutualJunction*>(junction));
        if (st == 0) {
            EXPECT_NE(nullptr, junction_);
        }
        return st;
    }

    // The junction keeps ownership; the pointer is void after the next build() or the reset in
    // TearDown.
    MutualJunctionServer* server() { return dynamic_cast<MutualJunctionServer*>(junction_->servers()[0]); }

    // One GET as a client over HTTPS (secure) or HTTP; the answer is read to
    // its end so that its connection goes back to its pool.
    unsigned long get(bool secure, const std::string& target, std::string* echo) {
        // The client's kind is the only thing that differs between the two sides' requests; the
        // junction picks the port from it.
        h_.client_ident.kind = secure ? TARV_CLIENT_SSL : TARV_CLIENT_TCP;
        const unsigned long st = getThroughJunction(junction_.get(), &h_, target, "", &response_, echo);
        if (st == 0) {
            // getThroughJunction has already read the body to its end. The flag must be given to
            // the body before clear(), and the headers stay readable in response_ afterwards.
            uint8_t done = 1;
            response_->body.IOCtlInput(IOCtlPooledConnectionFlag, &done);
            response_->body.clear();
        }
        return st;
    }

    std::string header(const char* name) const {
        const char* value = response_->headers.get(name);
        return value != nullptr ? value : "";
    }

    // Declared first, so it saves the settings before SetUp changes them and restores them after
    // the other members are destroyed.
    ConfigRestore config_;
    Pki pki_;
    TempDir dir_;
    h_s_t h_;
    JunctionFactory* previous_ = nullptr;
    bool installed_ = false;
    std::unique_ptr<MutualJunction> junction_;
    std::unique_ptr<HTTPResponse> response_;
};

TEST_F(MutualJunctionTest, EachClientSideGoesToItsPortOverItsOwnPooledConnections) {
    EchoBackend plain(dir_, "plain");
    EchoBackend tls(dir_, "tls", tlsOptions());
    ASSERT_EQ(0ul, build(plain.port(), tls.port()));
    EXPECT_EQ(JCT_TYPE_MUTUAL, junction_->getType());
    EXPECT_EQ(JCT_TYPE_MUTUAL, junction_->getProtocolFlag());
    EXPECT_EQ(JCT_TYPE_MUTUAL, server()->getType());

    const std::string plainHost = "127.0.0.1:" + std::to_string(plain.port());
    const std::string tlsHost = "127.0.0.1:" + std::to_string(tls.port());
    // The sides alternate, so each connection has to wait in its pool while the other side is
    // used, and must be found there again in the next round.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::string echo;
        ASSERT_EQ(0ul, get(true, "/jct/secure?r=" + std::to_string(round), &echo));
        EXPECT_EQ("tls", header("x-backend"));
        // The junction point is taken off and the query kept: "/jct/secure?r=0" arrives as
        // "/secure?r=0".
        EXPECT_EQ(0u, echo.find("GET /secure?r=" + std::to_string(round) + " HTTP/1.1\n")) << echo;
        EXPECT_NE(std::string::npos, echo.find("\nhost: " + tlsHost + "\n")) << echo;

        ASSERT_EQ(0ul, get(false, "/jct/plain", &echo));
        EXPECT_EQ("plain", header("x-backend"));
        EXPECT_NE(std::string::npos, echo.find("\nhost: " + plainHost + "\n")) << echo;
    }
    // One connection per side carried all of that side's requests.
    EXPECT_EQ((std::vector<int>{1, 1, 1}), tls.connections());
    // One entry per request: three rounds give three entries, all naming connection 1.
    EXPECT_EQ((std::vector<int>{1, 1, 1}), plain.connections());
    // Each side returns its connection to a pool of its own, hence one idle in each rather than
    // two in one.
    EXPECT_EQ(1u, server()->pool()->idleCount());
    EXPECT_EQ(1u, server()->sslPool()->idleCount());
}

TEST_F(MutualJunctionTest, ConfiguredTlsVirtualHostIsSentToTheTlsSideOnly) {
    EchoBackend plain(dir_, "plain");
    EchoBackend tls(dir_, "tls", tlsOptions());
    ASSERT_EQ(0ul, build(plain.port(), tls.port(), "secure.example"));
    std::string echo;
    ASSERT_EQ(0ul, get(true, "/jct/a", &echo));
    // A configured name is sent as it stands, with no port added, unlike the address form used by
    // default.
    EXPECT_NE(std::string::npos, echo.find("\nhost: secure.example\n")) << echo;
    ASSERT_EQ(0ul, get(false, "/jct/a", &echo));
    EXPECT_NE(std::string::npos, echo.find("\nhost: 127.0.0.1:" + std::to_string(plain.port()) + "\n"))
        << echo;
}

// A ping and a connection test reach both sides; a server whose TLS side is
// down is not running even though its TCP side answers.
TEST_F(MutualJunctionTest, PingAndConnectionTestCoverBothSides) {
    EchoBackend plain(dir_, "plain");
    EchoBackend tls(dir_, "tls", tlsOptions());
    ASSERT_EQ(0ul, build(plain.port(), tls.port()));
    // Running servers are pinged too.
    kxcfg.junction_ping_time = 60;

    // Pings are called directly and no monitor is started, so each back end's list holds exactly
    // one request, made from the method and URI set in SetUp.
    server()->ping();
    EXPECT_EQ((std::vector<std::string>{"HEAD / HTTP/1.1"}), plain.requests());
    EXPECT_EQ((std::vector<std::string>{"HEAD / HTTP/1.1"}), tls.requests());
    JunctionServerState state{};
    server()->getState(&state);
    EXPECT_EQ(HEALTH_RUNNING, state.health);
    std::string presented;
    EXPECT_EQ(0ul, server()->testConnection(&presented));
    EXPECT_EQ(Pki::kServerDN, presented);

    tls.stop();
    // Drops any idle TLS connection, so that the next ping has to open one to the stopped back
    // end.
    server()->sslPool()->clear();
    server()->ping();
    server()->getState(&state);
    EXPECT_EQ(HEALTH_NOT_RUNNING, state.health);
    EXPECT_NE(0ul, server()->testConnection(&presented));
    std::string echo;
    // Health is one value for both sides, yet an HTTP client is still served by the TCP side while
    // the server counts as not running.
    EXPECT_EQ(0ul, get(false, "/jct/still", &echo));
}

TEST_F(MutualJunctionTest, TlsSideChecksTheServerDN) {
    EchoBackend plain(dir_, "plain");
    EchoBackend tls(dir_, "tls", tlsOptions());
    Record record("/jct", JCT_TYPE_MUTUAL, JCT_BASICAUTH_FILTER);
    record.addServer("127.0.0.1", plain.port(), JCT_TYPE_MUTUAL);
    record.r.ext.servers[0].mutual_ssl_port = tls.port();
    // The record is filled by hand because fillServer would put in the DN that matches the
    // certificate.
    record.r.ext.servers[0].server_dn = strdup("CN=impostor.test,O=Kv Test");
    Junction* junction = nullptr;
    // A wrong DN does not stop the build; it shows only when a TLS connection is made.
    ASSERT_EQ(0ul, JunctionFactory::buildJunction(&record.r, &junction));
    junction_.reset(dynamic_cast<MutualJunction*>(junction));
    std::string echo;
    EXPECT_EQ(QNFWA1090I, get(true, "/jct/secret", &echo));
    // The DN is checked before anything is sent: the back end never saw the request for "/secret".
    EXPECT_TRUE(tls.requests().empty());
    EXPECT_EQ(0ul, get(false, "/jct/open", &echo));
}

TEST_F(MutualJunctionTest, AServerNeedsItsTlsPort) {
    // Port 0 is also what a record holds when the TLS port was never set, since addServer zeroes
    // the entry.
    EXPECT_EQ(QNFWA1216E, build(kvtest::free_port(), 0));
}

// Aliases name both schemes; a side on its scheme's default port is known
// with and without the port.
TEST_F(MutualJunctionTest, AliasesNameBothSchemes) {
    // With 8080/443 the TLS side is on the https default, so it is listed both bare and with
    // ":443", while the TCP side appears only with its port. The absent names catch a bare alias
    // for a non-default port and a port paired with the other scheme.
    const struct {
        int tcpPort;
        int tlsPort;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    } cases[] = {
        {8080, 443, {"http://127.0.0.1:8080", "https://127.0.0.1", "https://127.0.0.1:443"},
         {"http://127.0.0.1", "https://127.0.0.1:8080"}},
        {80, 8443, {"http://127.0.0.1", "http://127.0.0.1:80", "https://127.0.0.1:8443"},
         {"https://127.0.0.1", "http://127.0.0.1:8443"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.tcpPort) + "/" + std::to_string(c.tlsPort));
        ASSERT_EQ(0ul, build(c.tcpPort, c.tlsPort));
        std::vector<std::string> aliases;
        server()->getAliases(&aliases);
        for (const std::string& alias : c.present)
            EXPECT_NE(aliases.end(), std::find(aliases.begin(), aliases.end(), alias)) << alias;
        for (const std::string& alias : c.absent)
            EXPECT_EQ(aliases.end(), std::find(aliases.begin(), aliases.end(), alias)) << alias;
    }
}

// Two servers at one address may share neither their TCP nor their TLS port.
TEST_F(MutualJunctionTest, ServersAtOneAddressConflictOnEitherPort) {
    // In the first row the TCP ports are equal (1000), in the second the TLS ports (2000); one
    // match is enough for a conflict. The third row differs in both and passes.
    const struct {
        int tcp[2];
        int tls[2];
        unsigned long status;
    } cases[] = {{{1000, 1000}, {2000, 3000}, QNFWA1209E},
                 {{1000, 1001}, {2000, 2000}, QNFWA1209E},
                 {{1000, 1001}, {2000, 2001}, 0ul}};
    for (const auto& c : cases) {
        Record record("/jct", JCT_TYPE_MUTUAL, JCT_BASICAUTH_FILTER);
        std::unique_ptr<MutualJunctionServer> servers[2];
        for (int i = 0; i < 2; ++i) {
            record.addServer("127.0.0.1", c.tcp[i], JCT_TYPE_MUTUAL);
            record.r.ext.servers[i].mutual_ssl_port = c.tls[i];
            servers[i] = std::make_unique<MutualJunctionServer>(record.r.ext.servers[i].uuid);
            // The servers are built on their own, without a junction, so that checkConflicts can
            // be called on the pair directly.
            ASSERT_EQ(0ul, servers[i]->buildFrom("/jct", &record.r.ext.servers[i], nullptr));
        }
        EXPECT_EQ(c.status, servers[1]->checkConflicts(servers[0].get()))
            << c.tcp[0] << "/" << c.tls[0] << " and " << c.tcp[1] << "/" << c.tls[1];
    }
}

// The record made from a server carries the TLS port and a configured TLS
// virtual host name, so a rebuilt junction has the same TLS side.
TEST_F(MutualJunctionTest, ConversionKeepsTheTlsSide) {
    // The null needs its cast because all elements of the braced list must deduce to one type,
    // const char*.
    for (const char* tlsVirtualHost : {"secure.example", static_cast<const char*>(nullptr)}) {
        ASSERT_EQ(0ul, build(8080, 8443, tlsVirtualHost));
        tarv_jct_server_s_t record{};
        ASSERT_EQ(0ul, server()->convert(&record));
        EXPECT_EQ(8443, record.mutual_ssl_port);
        if (tlsVirtualHost != nullptr) {
            ASSERT_NE(nullptr, record.mutual_ssl_virtual_host);
            EXPECT_STREQ(tlsVirtualHost, record.mutual_ssl_virtual_host);
        } else {
            // The server still has a name for its TLS side, made from host and port, but it must
            // not be written to the record, where it would pass for a configured one.
            EXPECT_EQ(nullptr, record.mutual_ssl_virtual_host);
            EXPECT_EQ("127.0.0.1:8443", server()->sslVirtualHostName());
        }
        tarv_jct_s_t holder{};
        holder.type = JCT_TYPE_MUTUAL;
        // The entry is moved into a heap array, as jct_destroy expects to free the array along
        // with the strings. The copy shares its pointers with record, so only the holder may
        // release them.
        holder.ext.servers = static_cast<tarv_jct_server_s_t*>(std::malloc(sizeof record));
        *holder.ext.servers = record;
        holder.ext.server_count = 1;
        jct_destroy(&holder);
    }
}

}  // namespace
