// The client side of a connection through a real vortaned, with clients on
// raw sockets that keep their own side open (as browsers do) and a back end
// that records every request it receives: refused heads are answered at
// once and end the connection, a connection the daemon ends after an answer
// always says so in that answer, "Expect: 100-continue" is honoured, and
// slow bodies are cut by [server] client-body-timeout and
// client-body-min-rate.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "jct_e2e_support.h"
#include "raw_connection.h"
#include "recording_backend.h"

namespace {

using daemon_test::RawConnection;
using framing_test::RecordingBackend;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kServer = "client-rules";

std::string lower(std::string text) { return jct_e2e::lower(std::move(text)); }

// The value of a header of the first answer in the received bytes.
std::string headerOf(const std::string& received, const std::string& name) {
    const std::string head = lower(received.substr(0, received.find("\r\n\r\n") + 2));
    const size_t at = head.find("\r\n" + name + ":");
    if (at == std::string::npos) return "";
    const size_t start = at + name.size() + 3;
    std::string value = head.substr(start, head.find("\r\n", start) - start);
    value.erase(0, value.find_first_not_of(" \t"));
    return value;
}

// How many answers (status lines) the bytes hold.
size_t answerCount(const std::string& received) {
    size_t n = 0;
    for (size_t at = received.find("HTTP/1."); at != std::string::npos; at = received.find("HTTP/1.", at + 1)) {
        if (at == 0 || received.compare(at - 2, 2, "\r\n") == 0 || received.compare(at - 1, 1, "\n") == 0) ++n;
    }
    return n;
}

class ClientRules : public jct_e2e::JunctionTest {
  protected:
    void SetUp() override {
        JunctionTest::SetUp();
        if (IsSkipped()) return;
        instance_.set("server", "server-name", kServer);
        // A kept-alive connection stays open long enough that a close the
        // daemon decides on shows apart from the keep-alive time-out.
        instance_.set("server", "persistent-con-timeout", "30");
        junction("/jct", jct_e2e::junctionXml("/jct", "tcp", {jct_e2e::server(1, backend_.port())}));
        // "/jct/closed" is for nobody without a login.
        const std::string object = std::string("/Vortane/") + kServer + "/jct/closed";
        storeCommands_ = {{"acl", "create", "closed"},
                          {"acl", "set", "closed", "unauthenticated", "T"},
                          {"acl", "set", "closed", "any-other", "T"},
                          {"acl", "attach", object, "closed"}};
        ASSERT_TRUE(startDaemon()) << log();
    }

    RecordingBackend backend_;
};

// Heads the daemon refuses as malformed are answered at once with 400 and
// "connection: close", and the connection ends right after, although the
// client keeps its side open: a blank before a header's colon, a length
// that no 64-bit number holds or that has a sign, a version that is not
// HTTP/1.0 or HTTP/1.1.
TEST_F(ClientRules, RefusedHeadsAreAnsweredAndClosedAtOnce) {
    struct Case {
        const char* name;
        std::string bytes;
    } const cases[] = {
        {"blank before the colon of content-length",
         "POST /jct/bc HTTP/1.1\r\nHost: h\r\nContent-Length : 5\r\n\r\nhello"},
        {"blank before the colon of host", "GET /jct/bh HTTP/1.1\r\nHost : h\r\n\r\n"},
        {"length 2^64", "POST /jct/l1 HTTP/1.1\r\nHost: h\r\nContent-Length: 18446744073709551616\r\n\r\n"},
        {"length 2^64 + 5, a body behind",
         "POST /jct/l2 HTTP/1.1\r\nHost: h\r\nContent-Length: 18446744073709551621\r\n\r\nhello"},
        {"length of thirty digits",
         "POST /jct/l3 HTTP/1.1\r\nHost: h\r\nContent-Length: 999999999999999999999999999999\r\n\r\n"},
        {"length 2^64 with a request behind",
         "POST /jct/l4 HTTP/1.1\r\nHost: h\r\nContent-Length: 18446744073709551616\r\n\r\n"
         "GET /jct/l4b HTTP/1.1\r\nHost: h\r\n\r\n"},
        {"length -0", "POST /jct/l5 HTTP/1.1\r\nHost: h\r\nContent-Length: -0\r\n\r\n"},
        {"HTTP/1.2", "GET /jct/v1 HTTP/1.2\r\nHost: h\r\n\r\n"},
        {"HTTP/2.0", "GET /jct/v2 HTTP/2.0\r\nHost: h\r\n\r\n"},
        {"HTTP/1.10", "GET /jct/v3 HTTP/1.10\r\nHost: h\r\n\r\n"},
        {"HTTP/01.1", "GET /jct/v4 HTTP/01.1\r\nHost: h\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection connection(port());
        ASSERT_TRUE(connection.connected());
        connection.send(c.bytes);
        // Well below every time-out the daemon could be waiting for (the
        // head's 30 s, keep-alive's 30 s here).
        EXPECT_TRUE(connection.readUntilClosed(10)) << connection.received().substr(0, 200);
        EXPECT_EQ(connection.status(), 400) << connection.received().substr(0, 200);
        EXPECT_EQ(headerOf(connection.received(), "connection"), "close") << connection.received().substr(0, 300);
        EXPECT_EQ(answerCount(connection.received()), 1u);
    }
    EXPECT_TRUE(backend_.requests().empty()) << backend_.requests().front().target;
    EXPECT_TRUE(backend_.problems().empty());
}

// A request pipelined behind another in the same packet is not served on
// that connection (the client sends it again): the first answer says that
// the connection ends, and it ends. Behind a body-less request and behind
// one with a body alike.
TEST_F(ClientRules, PipelinedRequestEndsTheConnectionAndTheAnswerSaysSo) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string first;
    } const cases[] = {
        {"GET then GET", "GET /jct/g1 HTTP/1.1\r\nHost: h\r\n\r\nGET /jct/g2 HTTP/1.1\r\nHost: h\r\n\r\n", "/g1"},
        {"POST then GET",
         "POST /jct/p1 HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhelloGET /jct/p2 HTTP/1.1\r\nHost: h\r\n\r\n",
         "/p1"},
        {"chunked POST then GET",
         "POST /jct/c1 HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"
         "GET /jct/c2 HTTP/1.1\r\nHost: h\r\n\r\n",
         "/c1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection connection(port());
        ASSERT_TRUE(connection.connected());
        connection.send(c.bytes);
        EXPECT_TRUE(connection.readUntilClosed(10)) << connection.received().substr(0, 200);
        EXPECT_EQ(connection.status(), 200) << connection.received().substr(0, 200);
        EXPECT_EQ(headerOf(connection.received(), "connection"), "close") << connection.received().substr(0, 300);
        EXPECT_EQ(answerCount(connection.received()), 1u);
        EXPECT_EQ(backend_.count(c.first), 1u);
    }
    EXPECT_EQ(backend_.requests().size(), 3u);
}

// "Expect: 100-continue": an authorized request gets "100 Continue" before
// its body is read, and then its answer; a refused one gets its answer at
// once, without "100 Continue", and the connection ends without the body
// being read; an HTTP/1.0 request's expectation is ignored.
TEST_F(ClientRules, ExpectContinue) {
    {
        RawConnection connection(port());
        connection.send("POST /jct/continue HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
        ASSERT_TRUE(connection.readUntil("\r\n\r\n", 10)) << connection.received();
        EXPECT_EQ(connection.received().compare(0, 25, "HTTP/1.1 100 Continue\r\n\r\n"), 0) << connection.received();
        connection.send("hello");
        ASSERT_TRUE(connection.readUntil("len=5", 10)) << connection.received();
        EXPECT_THAT(connection.received(), HasSubstr("HTTP/1.1 200 "));
        EXPECT_EQ(backend_.count("/continue"), 1u);
        EXPECT_EQ(backend_.requests().back().body, "hello");
        EXPECT_EQ(backend_.requests().back().header("expect"), "");
    }
    {
        RawConnection connection(port());
        connection.send("POST /jct/closed/x HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
        EXPECT_TRUE(connection.readUntilClosed(10)) << connection.received().substr(0, 200);
        EXPECT_THAT(connection.received(), Not(HasSubstr("100 Continue")));
        EXPECT_NE(connection.status(), 0) << connection.received();
        EXPECT_EQ(headerOf(connection.received(), "connection"), "close") << connection.received().substr(0, 300);
        EXPECT_EQ(backend_.count("/closed/x"), 0u);
    }
    {
        RawConnection connection(port());
        connection.send("POST /jct/continue10 HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
        EXPECT_FALSE(connection.readUntil("\r\n\r\n", 1.5)) << connection.received();
        connection.send("hello");
        ASSERT_TRUE(connection.readUntilClosed(10)) << connection.received();
        EXPECT_EQ(connection.received().compare(0, 12, "HTTP/1.1 200"), 0) << connection.received();
        EXPECT_THAT(connection.received(), HasSubstr("len=5"));
    }
}

// Bodies that arrive slower than [server] client-body-min-rate (shipped:
// 500 bytes a second) once client-body-timeout (shipped: 5 s) has passed
// are cut soon after those 5 s: while the connection waits for its body
// without a worker, and while a worker reads it (after "100 Continue").
// A body at 2000 bytes a second is served however long it takes.
TEST_F(ClientRules, SlowBodiesAreCutByTheirMinimumRate) {
    struct Case {
        const char* name;
        int rate;          // bytes a second
        size_t size;       // the announced body
        bool expect;       // sent after "100 Continue"
        bool cut;
    };
    struct Outcome {
        bool closed = false;
        double seconds = 0;  // from before the head was sent
        size_t sent = 0;     // body bytes sent before the close was seen
        int status = 0;
        std::string received;
    };
    const std::vector<Case> cases = {
        {"4 bytes a second", 4, 8000, false, true},
        {"400 bytes a second", 400, 8000, false, true},
        {"400 bytes a second after 100 Continue", 400, 8000, true, true},
        {"2000 bytes a second", 2000, 14000, false, false},
        {"2000 bytes a second after 100 Continue", 2000, 14000, true, false},
    };
    std::vector<Outcome> outcomes(cases.size());
    std::vector<std::thread> clients;
    for (size_t i = 0; i < cases.size(); ++i) {
        clients.emplace_back([this, &c = cases[i], &o = outcomes[i]] {
            RawConnection connection(port());
            const std::string target = "/jct/slow" + std::to_string(c.rate) + (c.expect ? "e" : "");
            connection.send("POST " + target + " HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(c.size) +
                            (c.expect ? "\r\nExpect: 100-continue" : "") + "\r\n\r\n");
            if (c.expect && !connection.readUntil("100 Continue\r\n\r\n", 10)) return;
            // Pieces every 100 ms (every 250 ms at 4 bytes a second), or
            // further apart on a loaded machine: never more than the rate.
            const int pieces = c.rate < 10 ? 4 : 10;
            const size_t piece = static_cast<size_t>(c.rate / pieces);
            size_t sent = 0;
            while (sent < c.size && connection.elapsed() < 20) {
                const size_t n = std::min(piece, c.size - sent);
                if (!connection.send(std::string(n, 'b'))) break;
                sent += n;
                std::this_thread::sleep_for(std::chrono::milliseconds(1000 / pieces));
                if (connection.readUntilClosed(0.001)) break;
            }
            if (c.cut) {
                connection.readUntilClosed(15);
            } else {
                connection.readUntil("len=" + std::to_string(c.size), 20);
            }
            o.closed = connection.closed();
            o.seconds = connection.closedAfter();
            o.sent = sent;
            o.status = connection.received().find("HTTP/1.1 200") != std::string::npos ? 200 : 0;
            o.received = connection.received();
        });
    }
    for (std::thread& t : clients) t.join();
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const Outcome& o = outcomes[i];
        SCOPED_TRACE(c.name);
        if (c.cut) {
            EXPECT_TRUE(o.closed);
            // Not before the allowance: the connection's clock started
            // before the daemon's (a loaded machine only makes the close
            // later). And long before the head's 30 s: cut with fewer
            // bytes sent than twelve seconds at the rate bring.
            EXPECT_GT(o.seconds, 4.5);
            EXPECT_LT(o.sent, static_cast<size_t>(c.rate) * 12) << "cut after " << o.seconds << " s";
            EXPECT_EQ(o.status, 0) << o.received.substr(0, 200);
        } else {
            EXPECT_EQ(o.status, 200) << o.received.substr(0, 200) << " after " << o.seconds << " s";
            EXPECT_THAT(o.received, HasSubstr("len=" + std::to_string(c.size)));
        }
    }
    EXPECT_EQ(backend_.count("/slow4"), 0u);
    EXPECT_EQ(backend_.count("/slow400"), 0u);
    EXPECT_EQ(backend_.count("/slow400e"), 0u);
}

}  // namespace
