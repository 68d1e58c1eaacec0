// The virtual-host id each request is decided under: the server's own
// "KVSarnikVHostId", else its configured name with the port the connection
// came in on when a virtual host listens on another port than its scheme's
// default. Whatever Host header a client sends cannot change it.
#include <random>

#include <gtest/gtest.h>

#include "glue_stack.h"
#include "zkntest/test_pki.h"

namespace {

using zkntest::GlueStack;

// Sends one request per table row to an Apache with several listeners and compares the
// virtual-host id and the secure flag in the daemon's record with the row. A row pairs the address
// connected to with a Host header that may disagree with it, which shows where the id comes from.
// Each test builds its own stack, and all listeners and rows are collected before Apache starts.
// Rows for ports 80 and 443 join in where the process may bind them.
struct Row {
    std::string what;
    std::string url;            // scheme://address:port (the path is the row's own)
    std::string host;           // Host header sent; empty: curl's
    std::string expected;       // the id in the question
    std::string secure;
};

/* Whether nothing (a wildcard listener, say) holds the address and port. */
bool can_bind(const std::string& address, int port) {
    // The socket is closed again at once so that Apache can take the port; the answer therefore
    // describes just this moment. A failed socket or bind, for lack of privilege too, counts as
    // not available.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    const bool ok = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (fd >= 0) close(fd);
    return ok;
}

class VirtualHostIds : public ::testing::Test {
protected:
    // TestPKI writes below the stack's scratch directory, so the stack has to exist first.
    void SetUp() override {
        ASSERT_TRUE(zkntest::test_account().error.empty()) << zkntest::test_account().error;
        stack = std::make_unique<GlueStack>();
        stack->writeConf();
        std::string why;
        ASSERT_TRUE(stack->startDaemon("code 1\n", &why)) << why;
        pki = std::make_unique<zkntest::TestPKI>(stack->scratch().path());
        ASSERT_TRUE(pki->makeCAAndServer(&why)) << why;
    }
    // Needs pki from SetUp. No client certificate is requested, since the id does not depend on
    // one.
    std::string sslLines() const {
        return "  SSLEngine on\n  SSLCertificateFile \"" + pki->serverCert() + "\"\n  SSLCertificateKeyFile \"" +
               pki->serverKey() + "\"\n";
    }

    // Members are destroyed in reverse order, so pki goes before the stack, whose destructor stops
    // Apache and the daemon.
    std::unique_ptr<GlueStack> stack;
    std::unique_ptr<zkntest::TestPKI> pki;
};

TEST_F(VirtualHostIds, FromTheServerRecordAndTheConnectionsPort) {
    zkntest::ApacheServer& apache = stack->apache();
    apache.addModule("socache_shmcb");
    apache.addModule("ssl");
    apache.addDirectives("SSLSessionCache \"shmcb:" + apache.root() + "/run/ssl_scache(512000)\"");
    const int mainPort = apache.addListen();
    const int namedPort = apache.addListen();
    const int tlsPort = apache.addListen(true);
    const std::string p2 = std::to_string(namedPort), p3 = std::to_string(tlsPort);
    // Two virtual hosts share one address and port, so Apache picks by Host and falls back to the
    // first. That is why a.test must come before b.test: the request with evil.example is expected
    // under a.test.
    apache.addVirtualHost("<VirtualHost 127.0.0.1:" + p2 + ">\n  ServerName a.test\n</VirtualHost>\n"
                          "<VirtualHost 127.0.0.1:" + p2 + ">\n  ServerName b.test\n  KVSarnikVHostId vh-b\n</VirtualHost>\n"
                          "<VirtualHost 127.0.0.1:" + p3 + ">\n  ServerName c.test\n" + sslLines() + "</VirtualHost>");
    std::vector<Row> rows = {
        {"main server, other port", "http://127.0.0.1:" + std::to_string(mainPort), "", "127.0.0.1", "0"},
        {"main server, foreign Host", "http://127.0.0.1:" + std::to_string(mainPort), "evil.example:81", "127.0.0.1", "0"},
        {"virtual host, other port", "http://127.0.0.1:" + p2, "a.test", "a.test:" + p2, "0"},
        {"virtual host, foreign Host", "http://127.0.0.1:" + p2, "evil.example", "a.test:" + p2, "0"},
        {"virtual host with its id", "http://127.0.0.1:" + p2, "b.test:" + p2, "vh-b", "0"},
        {"https virtual host, other port", "https://127.0.0.1:" + p3, "c.test", "c.test:" + p3, "1"},
    };
    // The default ports, on a loopback address of this test's own (only
    // root may listen there).
    std::mt19937 rng(std::random_device{}());
    const std::string base = "127." + std::to_string(100 + rng() % 100) + "." + std::to_string(rng() % 250 + 1) + ".";
    const std::string ipD = base + "10", ipF = base + "11";
    // The user check comes first, so other users never try the ports. If any address is taken, the
    // whole block is left out and the rows above still run.
    if (geteuid() == 0 && can_bind(ipD, 80) && can_bind(ipD, 443) && can_bind(ipF, 80)) {
        apache.addListenOn(ipD, 80);
        apache.addListenOn(ipD, 443, true);
        // TLS on port 80 is deliberate: the default for https is 443, so the id must be f.test:80,
        // while d.test on the same port number over http has no port in its id.
        apache.addListenOn(ipF, 80, true);
        apache.addVirtualHost("<VirtualHost " + ipD + ":80>\n  ServerName d.test\n</VirtualHost>\n"
                              "<VirtualHost " + ipD + ":443>\n  ServerName e.test\n" + sslLines() + "</VirtualHost>\n"
                              "<VirtualHost " + ipF + ":80>\n  ServerName f.test\n" + sslLines() + "</VirtualHost>");
        rows.push_back({"virtual host, port 80", "http://" + ipD + ":80", "d.test", "d.test", "0"});
        rows.push_back({"https virtual host, port 443", "https://" + ipD + ":443", "e.test", "e.test", "1"});
        rows.push_back({"https virtual host, port 80", "https://" + ipF + ":80", "f.test", "f.test:80", "1"});
        // The Host header names another existing virtual host and its port, yet the connection
        // came in on port 80, so d.test is expected.
        rows.push_back({"virtual host, port 80, foreign Host", "http://" + ipD + ":80", "e.test:443", "d.test", "0"});
    }
    std::string why;
    ASSERT_TRUE(apache.start(&why)) << why;
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        // The index makes each path unique, /row0, /row1 and so on, so exactly one question per
        // row can be demanded below.
        const std::string path = "/row" + std::to_string(i);
        // The URLs use addresses while the certificate belongs to the test's server, so
        // verification is switched off; the id is what counts here.
        std::vector<std::string> args = {"-k"};
        if (!row.host.empty()) args.insert(args.end(), {"-H", "Host: " + row.host});
        args.push_back(row.url + path);
        zkntest::HttpResult r = zkntest::curl(args, stack->scratch().path());
        // No row has a document, so 404 shows that the request passed the daemon and reached
        // Apache's ordinary handling.
        EXPECT_EQ(r.status, 404) << row.what << ": " << r.error;
        auto asked = stack->questionsFor(path);
        ASSERT_EQ(asked.size(), 1u) << row.what;
        EXPECT_EQ(asked[0]["vhost"], row.expected) << row.what;
        EXPECT_EQ(asked[0]["secure"], row.secure) << row.what;
    }
}

}  // namespace
