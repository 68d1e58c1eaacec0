// vortaned forwarding through a TCP junction to real back ends: what the
// back end receives, the junction-point redirect, round robin, fail-over
// and recovery of a killed back end, and the persistent connection pool.
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "jct_e2e_support.h"

namespace {

using jct_e2e::Echo;
using jct_e2e::JunctionTest;
using jct_e2e::Response;
using ::testing::AnyOf;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

class JctE2eForwarding : public JunctionTest {
  protected:
    // "/jct" to the given back ends, in order.
    void twoServerJunction(const jct_e2e::Backend& a, const jct_e2e::Backend& b) {
        junction("/jct", jct_e2e::junctionXml("/jct", "tcp",
                                              {jct_e2e::server(1, a.port()), jct_e2e::server(2, b.port())}));
    }
    // The back ends of `count` requests in order, once both servers take
    // part. A server's health is settled only after its monitor's first
    // ping has been answered and read; until then the other server, already
    // known to run, gets every request. A server once chosen is as healthy
    // as the other, so from then on they alternate.
    std::vector<std::string> rotation(int count, const std::string& path) {
        std::set<std::string> seen;
        const bool both = daemon_test::eventually([&] {
            const Response r = jct_e2e::get(port(), path);
            EXPECT_EQ(r.status, 200) << r.describe() << log();
            seen.insert(r.header("x-backend"));
            return seen.size() == 2;
        });
        EXPECT_TRUE(both) << "only one server ever answered";
        std::vector<std::string> order;
        for (int i = 0; i < count; ++i) {
            const Response r = jct_e2e::get(port(), path);
            EXPECT_EQ(r.status, 200) << r.describe() << log();
            order.push_back(r.header("x-backend"));
        }
        return order;
    }
    void oneServerJunction(const jct_e2e::Backend& a) {
        junction("/jct", jct_e2e::junctionXml("/jct", "tcp", {jct_e2e::server(1, a.port())}));
    }
};

TEST_F(JctE2eForwarding, BackEndGetsResidualUrlItsHostAndViaWithoutClientIdentityOrHopHeaders) {
    jct_e2e::Backend& a = addBackend("a");
    jct_e2e::Backend& b = addBackend("b");
    twoServerJunction(a, b);
    ASSERT_TRUE(startDaemon()) << log();

    jct_e2e::Client client(port());
    const Response r = client.get("/jct/path?q=1",
                                  "yt-user: mallory\r\n"
                                  "yt-groups: admins\r\n"
                                  "yt-creds: forged\r\n"
                                  "yt-user-l: cn=mallory\r\n"
                                  "yt-remote-address: 10.9.9.9\r\n"
                                  "te: trailers\r\n"
                                  "proxy-connection: keep-alive\r\n"
                                  "x-kept: yes\r\n");
    ASSERT_EQ(r.status, 200) << r.describe() << log();
    const std::string backend = r.header("x-backend");
    ASSERT_THAT(backend, AnyOf("a", "b"));
    const int backendPort = backend == "a" ? a.port() : b.port();

    const Echo echo(r.body);
    EXPECT_EQ(echo.requestLine, "GET /path?q=1 HTTP/1.1");
    EXPECT_EQ(echo.values("host"), std::vector<std::string>{"127.0.0.1:" + std::to_string(backendPort)});
    ASSERT_EQ(echo.values("via").size(), 1u) << r.body;
    EXPECT_THAT(echo.value("via"), ::testing::StartsWith("HTTP/1.1 "));
    EXPECT_THAT(echo.value("via"), EndsWith(":" + std::to_string(port())));
    for (const char* name : {"yt-user", "yt-groups", "yt-creds", "yt-user-l", "yt-remote-address",
                             "te", "expect", "proxy-connection"}) {
        EXPECT_FALSE(echo.has(name)) << name << " reached the back end:\n" << r.body;
    }
    EXPECT_EQ(echo.value("x-kept"), "yes") << "an ordinary header was lost";

    // A body sent with "expect: 100-continue" arrives, without the expect
    // header (the proxy answered the expectation itself).
    const std::string body = "name=value&other=1";
    const Response posted = client.exchange("POST /jct/form HTTP/1.1\r\nhost: 127.0.0.1\r\n"
                                            "expect: 100-continue\r\ncontent-type: text/plain\r\n"
                                            "content-length: " +
                                            std::to_string(body.size()) + "\r\n\r\n" + body);
    ASSERT_EQ(posted.status, 200) << posted.describe();
    const Echo postEcho(posted.body);
    EXPECT_EQ(postEcho.requestLine, "POST /form HTTP/1.1");
    EXPECT_FALSE(postEcho.has("expect")) << posted.body;
    EXPECT_THAT(posted.body, EndsWith("\n\n" + body));
}

// The junction point with its slash is the back end's own root.
TEST_F(JctE2eForwarding, JunctionPointWithSlashReachesTheBackEndRoot) {
    jct_e2e::Backend& a = addBackend("a");
    oneServerJunction(a);
    ASSERT_TRUE(startDaemon()) << log();
    const Response r = jct_e2e::get(port(), "/jct/");
    ASSERT_EQ(r.status, 200) << r.describe() << log();
    EXPECT_EQ(Echo(r.body).requestLine, "GET / HTTP/1.1");
}

struct RedirectCase {
    const char* name;
    const char* target;
};

void PrintTo(const RedirectCase& c, std::ostream* os) { *os << c.name; }

class JctE2eRedirect : public JctE2eForwarding, public ::testing::WithParamInterface<RedirectCase> {};

// Without its trailing slash the junction point is a directory the browser
// must move into, so relative links of the back end's pages resolve below it.
// The query is not carried over by default.
TEST_P(JctE2eRedirect, JunctionPointWithoutSlashRedirectsBelowIt) {
    jct_e2e::Backend& a = addBackend("a");
    oneServerJunction(a);
    ASSERT_TRUE(startDaemon()) << log();

    const Response r = jct_e2e::get(port(), GetParam().target);
    EXPECT_EQ(r.status, 301) << r.describe();
    EXPECT_THAT(r.header("location"), EndsWith("/jct/")) << r.describe();
    for (const std::string& line : a.requests()) {
        EXPECT_THAT(line, HasSubstr("HEAD ")) << "only the monitor's ping may reach the back end";
    }
}

INSTANTIATE_TEST_SUITE_P(Points, JctE2eRedirect,
                         ::testing::Values(RedirectCase{"Plain", "/jct"},
                                           RedirectCase{"WithQuery", "/jct?x=1"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(JctE2eForwarding, RequestsAlternateBetweenTwoEqualServers) {
    jct_e2e::Backend& a = addBackend("a");
    jct_e2e::Backend& b = addBackend("b");
    twoServerJunction(a, b);
    ASSERT_TRUE(startDaemon()) << log();
    const std::vector<std::string> order = rotation(8, "/jct/n");
    for (size_t i = 1; i < order.size(); ++i) {
        EXPECT_NE(order[i], order[i - 1]) << "request " << i << " did not rotate";
    }
}

// A killed server is noticed by the request that reaches it, which fails over
// without the client seeing anything; the monitor finds the server again once
// it is back, and the rotation includes it again.
TEST_F(JctE2eForwarding, KilledServerFailsOverAndRecoversThroughTheMonitor) {
    jct_e2e::Backend& a = addBackend("a");
    jct_e2e::Backend& b = addBackend("b");
    twoServerJunction(a, b);
    ASSERT_TRUE(startDaemon()) << log();
    // Both run and have pooled connections, which die with the back end.
    rotation(2, "/jct/warm");

    b.stop();
    for (int i = 0; i < 6; ++i) {
        const Response r = jct_e2e::get(port(), "/jct/after-kill");
        ASSERT_EQ(r.status, 200) << "request " << i << ": " << r.describe() << log();
        EXPECT_EQ(r.header("x-backend"), "a");
    }
    EXPECT_TRUE(logEventually("QNFWA2025W")) << log();
    EXPECT_THAT(lineWith("QNFWA2025W"), HasSubstr("junction server: 127.0.0.1")) << log();
    EXPECT_THAT(log(), Not(HasSubstr("QNFWA2026W")));

    ASSERT_TRUE(b.start()) << b.errors();
    // The monitor pings the down server every recovery-ping-time (1 s).
    ASSERT_TRUE(logEventually("QNFWA2026W")) << log();
    EXPECT_THAT(lineWith("QNFWA2026W"), HasSubstr("junction server: 127.0.0.1")) << log();
    const std::vector<std::string> order = rotation(6, "/jct/after-restart");
    for (size_t i = 1; i < order.size(); ++i) EXPECT_NE(order[i], order[i - 1]) << i;
}

TEST_F(JctE2eForwarding, KeepAliveRequestsShareOneBackEndConnection) {
    // The back end closes the monitor's ping connection, so that the pool
    // can only hold a connection of the requests.
    instance_.set("junction", "ping-uri", "/_mode/close/ping");
    jct_e2e::Backend& a = addBackend("a");
    oneServerJunction(a);
    ASSERT_TRUE(startDaemon()) << log();
    ASSERT_TRUE(sawMethod(a, "HEAD"));

    jct_e2e::Client client(port());
    std::set<std::string> connections;
    std::string last;
    std::string previousHead;
    for (int i = 0; i < 100; ++i) {
        const Response r = client.get("/jct/k" + std::to_string(i));
        ASSERT_EQ(r.status, 200) << "request " << i << ": " << r.describe() << "\nthe answer before:\n"
                                 << previousHead << log();
        previousHead.clear();
        for (const auto& [name, value] : r.headers) previousHead += name + ": " + value + "\n";
        ASSERT_EQ(Echo(r.body).requestLine, "GET /k" + std::to_string(i) + " HTTP/1.1");
        connections.insert(r.header("x-connection-id"));
        last = r.body;
    }
    EXPECT_EQ(client.reconnects(), 0) << "the proxy ended the client's connection";
    EXPECT_EQ(connections.size(), 1u) << "back-end connections were not reused; the last request:\n"
                                      << last;
    // The ping's connection is the only other one (this question is a third).
    EXPECT_EQ(jct_e2e::get(a.port(), "/count").header("x-connection-count"), "3");
}

TEST_F(JctE2eForwarding, PoolMaximumZeroClosesEveryBackEndConnection) {
    instance_.set("junction", "max-cached-persistent-connections", "0");
    jct_e2e::Backend& a = addBackend("a");
    oneServerJunction(a);
    ASSERT_TRUE(startDaemon()) << log();

    jct_e2e::Client client(port());
    std::set<std::string> connections;
    for (int i = 0; i < 5; ++i) {
        const Response r = client.get("/jct/z" + std::to_string(i));
        ASSERT_EQ(r.status, 200) << r.describe();
        EXPECT_EQ(Echo(r.body).values("connection"), std::vector<std::string>{"close"}) << r.body;
        connections.insert(r.header("x-connection-id"));
    }
    EXPECT_EQ(connections.size(), 5u);
}

// Bodies larger than any buffer of the proxy go through whole, both ways,
// whether the client frames its body by length or in chunks.
TEST_F(JctE2eForwarding, LargeBodiesPassThroughWhole) {
    jct_e2e::Backend& a = addBackend("a");
    oneServerJunction(a);
    ASSERT_TRUE(startDaemon()) << log();

    std::string body;
    for (int i = 0; body.size() < 300000; ++i) body += "line " + std::to_string(i) + " of the body\n";
    jct_e2e::Client client(port());
    const Response sized = client.exchange("POST /jct/upload HTTP/1.1\r\nhost: 127.0.0.1\r\n"
                                           "content-type: text/plain\r\ncontent-length: " +
                                           std::to_string(body.size()) + "\r\n\r\n" + body);
    ASSERT_EQ(sized.status, 200) << sized.statusLine << log();
    ASSERT_TRUE(sized.complete);
    EXPECT_TRUE(sized.body.size() > body.size() &&
                sized.body.compare(sized.body.size() - body.size(), body.size(), body) == 0)
        << "the body came back cut or changed (" << sized.body.size() << " bytes)";

    std::string chunked;
    for (size_t at = 0; at < body.size(); at += 7000) {
        const std::string piece = body.substr(at, 7000);
        char size[16];
        std::snprintf(size, sizeof size, "%zx", piece.size());
        chunked += std::string(size) + "\r\n" + piece + "\r\n";
    }
    chunked += "0\r\n\r\n";
    const Response streamed = client.exchange("POST /jct/upload HTTP/1.1\r\nhost: 127.0.0.1\r\n"
                                              "transfer-encoding: chunked\r\n\r\n" + chunked);
    ASSERT_EQ(streamed.status, 200) << streamed.statusLine << log();
    EXPECT_TRUE(streamed.body.size() > body.size() &&
                streamed.body.compare(streamed.body.size() - body.size(), body.size(), body) == 0)
        << "the chunked body came back cut or changed (" << streamed.body.size() << " bytes)";
}

// Many clients at once over the pooled connections: every client gets the
// answer to its own request.
TEST_F(JctE2eForwarding, ConcurrentClientsEachGetTheirOwnAnswer) {
    instance_.set("junction", "max-cached-persistent-connections", "3");
    // Every worker may serve the one junction here (the shipped limits leave
    // some for other junctions).
    instance_.set("junction", "worker-thread-hard-limit", "100");
    instance_.set("junction", "worker-thread-soft-limit", "100");
    jct_e2e::Backend& a = addBackend("a");
    jct_e2e::Backend& b = addBackend("b");
    twoServerJunction(a, b);
    ASSERT_TRUE(startDaemon()) << log();

    constexpr int kClients = 8;
    constexpr int kRequests = 25;
    std::vector<std::string> failures(kClients);
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            jct_e2e::Client client(port());
            for (int i = 0; i < kRequests && failures[c].empty(); ++i) {
                const std::string path = "/c" + std::to_string(c) + "/r" + std::to_string(i);
                const Response r = client.get("/jct" + path);
                if (r.status != 200 || Echo(r.body).requestLine != "GET " + path + " HTTP/1.1") {
                    failures[c] = path + " got " + r.describe();
                }
            }
        });
    }
    for (std::thread& t : clients) t.join();
    for (int c = 0; c < kClients; ++c) EXPECT_EQ(failures[c], "") << "client " << c;
}

// A back end that answers as HTTP/1.0 promises nothing about keeping its
// connection: the proxy never pools it, even though this one stays open.
TEST_F(JctE2eForwarding, Http10BackEndConnectionsAreNotPooled) {
    jct_e2e::Backend& a = addBackend("a", {"--http10"});
    oneServerJunction(a);
    ASSERT_TRUE(startDaemon()) << log();

    jct_e2e::Client client(port());
    std::set<std::string> connections;
    for (int i = 0; i < 4; ++i) {
        const Response r = client.get("/jct/old" + std::to_string(i));
        ASSERT_EQ(r.status, 200) << r.describe() << log();
        connections.insert(r.header("x-connection-id"));
    }
    EXPECT_EQ(connections.size(), 4u);
}

// The back end keeps idle connections open forever, so a new connection
// after the idle time-out is the proxy's own choice.
TEST_F(JctE2eForwarding, PooledConnectionIdlePastTimeOutIsNotReused) {
    instance_.set("junction", "persistent-con-timeout", "1");
    jct_e2e::Backend& a = addBackend("a");
    oneServerJunction(a);
    ASSERT_TRUE(startDaemon()) << log();
    ASSERT_TRUE(sawMethod(a, "HEAD"));

    const Response first = jct_e2e::get(port(), "/jct/first");
    ASSERT_EQ(first.status, 200) << first.describe();
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    const Response second = jct_e2e::get(port(), "/jct/second");
    ASSERT_EQ(second.status, 200) << second.describe();
    EXPECT_NE(second.header("x-connection-id"), first.header("x-connection-id"));
}

// A back end that closes after each answer without saying so leaves a stale
// connection in the pool; the next request finds it closed and goes on a
// fresh connection, and the server is not taken for down. Each request
// waits until the back end has closed the last one's connection: a close
// that crosses the request on its way is the back end dropping a request
// it may have taken, which is never sent to it twice.
TEST_F(JctE2eForwarding, StalePooledConnectionIsRetriedOnAFreshOne) {
    const std::string closes = scratch_ + "/a.closes";
    jct_e2e::Backend& a = addBackend("a", {"--mode", "drop", "--log-closes", closes});
    oneServerJunction(a);
    ASSERT_TRUE(startDaemon()) << log();
    ASSERT_TRUE(sawMethod(a, "HEAD"));

    jct_e2e::Client client(port());
    std::set<std::string> connections;
    for (int i = 0; i < 4; ++i) {
        const Response r = client.get("/jct/s" + std::to_string(i));
        ASSERT_EQ(r.status, 200) << "request " << i << ": " << r.describe() << log();
        const std::string id = r.header("x-connection-id");
        connections.insert(id);
        ASSERT_TRUE(daemon_test::eventually([&] {
            return ("\n" + daemon_test::read_file(closes)).find("\n" + id + "\n") != std::string::npos;
        })) << "the back end never closed connection " << id;
    }
    EXPECT_EQ(connections.size(), 4u);

    // A POST is never sent twice, so it must not meet the stale connection:
    // the back end's close has arrived (waited for above), the pool drops
    // the connection and the POST, its body in full, goes on a fresh one.
    const std::string body = "first=1&second=2";
    const Response posted = client.exchange("POST /jct/form HTTP/1.1\r\nhost: 127.0.0.1\r\n"
                                            "content-type: text/plain\r\ncontent-length: " +
                                            std::to_string(body.size()) + "\r\n\r\n" + body);
    ASSERT_EQ(posted.status, 200) << posted.describe() << log();
    EXPECT_THAT(posted.body, EndsWith("\n\n" + body));
    EXPECT_EQ(Echo(posted.body).value("content-length"), std::to_string(body.size()));
    EXPECT_THAT(log(), Not(HasSubstr("QNFWA2025W")));
}

}  // namespace
