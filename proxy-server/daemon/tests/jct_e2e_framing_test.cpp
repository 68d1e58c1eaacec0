// HTTP framing through a real vortaned to a back end that records every
// byte it receives and reads it with a strict parser of its own.
//
// The shared framing corpus: each case's bytes go to the daemon on one
// connection, whose sending side the client then closes. For every case the
// client gets exactly the answers the corpus names (a refusal with its
// status, then the end of the connection), quickly; the back end receives
// exactly the requests the proxy answered for, each once, with their exact
// bodies, and never a byte it cannot frame (no desync).
//
// The back-end fault table: a back end that closes mid-body or without an
// answer, sends huge headers, two lengths, a length with chunks, chunked
// coding without chunks or with a bad chunk size, hangs, or resets: the
// client gets an error page within the junction's time-out, and nothing is
// sent twice unless nothing of it can have been done.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jct_e2e_support.h"
#include "kvtest/framing_corpus.h"
#include "recording_backend.h"

namespace {

using framing_test::RecordingBackend;
using jct_e2e::JunctionTest;
using kvtest::FramingCase;
using kvtest::FramingExpectation;
using Clock = std::chrono::steady_clock;

struct Answer {
    int status = 0;
    std::string head;
    std::string body;
};

// Everything the daemon sends on one connection after the client has sent
// its bytes and closed its sending side, up to the daemon's close (or the
// deadline, which then counts as a stall).
struct Exchange {
    std::string received;
    bool closed = false;
    double seconds = 0;
};

Exchange exchange(int port, const std::string& bytes, int deadlineSeconds) {
    Exchange e;
    const auto start = Clock::now();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return e;
    }
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;  // the daemon may refuse and close before it all went
        sent += static_cast<size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    const auto deadline = start + std::chrono::seconds(deadlineSeconds);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char chunk[16384];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            e.closed = true;
            break;
        }
        e.received.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    e.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return e;
}

std::string lower(std::string text) { return jct_e2e::lower(std::move(text)); }

std::string headerOf(const std::string& head, const std::string& name) {
    size_t at = 0;
    const std::string low = lower(head);
    while ((at = low.find("\r\n" + name + ":", at)) != std::string::npos) {
        const size_t start = at + name.size() + 3;
        const size_t end = head.find("\r\n", start);
        std::string value = head.substr(start, end - start);
        value.erase(0, value.find_first_not_of(" \t"));
        return value;
    }
    return "";
}

// Cuts the received bytes into whole answers; false when they end inside
// one (or hold something that is no answer).
bool answers(std::string bytes, std::vector<Answer>* out) {
    while (!bytes.empty()) {
        const size_t end = bytes.find("\r\n\r\n");
        if (end == std::string::npos || bytes.compare(0, 5, "HTTP/") != 0) return false;
        Answer a;
        a.head = bytes.substr(0, end + 2);
        a.status = std::atoi(a.head.c_str() + 9);
        bytes.erase(0, end + 4);
        const std::string length = headerOf(a.head, "content-length");
        if (lower(headerOf(a.head, "transfer-encoding")) == "chunked") {
            for (;;) {
                const size_t lineEnd = bytes.find("\r\n");
                if (lineEnd == std::string::npos) return false;
                const size_t size = std::stoul(bytes.substr(0, lineEnd), nullptr, 16);
                if (size == 0) {
                    if (bytes.compare(lineEnd + 2, 2, "\r\n") != 0) return false;
                    bytes.erase(0, lineEnd + 4);
                    break;
                }
                if (bytes.size() < lineEnd + 2 + size + 2) return false;
                a.body += bytes.substr(lineEnd + 2, size);
                bytes.erase(0, lineEnd + 2 + size + 2);
            }
        } else if (!length.empty()) {
            const size_t n = std::stoul(length);
            if (bytes.size() < n) return false;
            a.body = bytes.substr(0, n);
            bytes.erase(0, n);
        } else {
            a.body = bytes;
            bytes.clear();
        }
        out->push_back(a);
    }
    return true;
}

// The target as the back end sees it: below the junction point.
std::string backEndTarget(const std::string& target) {
    return target.compare(0, 4, "/jct") == 0 ? target.substr(4) : target;
}

class JctE2eFraming : public JunctionTest {
  protected:
    void SetUp() override {
        JunctionTest::SetUp();
        if (IsSkipped()) return;
        instance_.set("junction", "http-timeout", std::to_string(kTimeout));
        // These tests are about framing: the junction's share of the worker
        // pool must not refuse requests ("Service Unavailable") when a
        // loaded machine lets several of them overlap.
        instance_.set("junction", "worker-thread-hard-limit", "100");
        junction("/jct", jct_e2e::junctionXml("/jct", "tcp", {jct_e2e::server(1, backend_.port())}));
        ASSERT_TRUE(startDaemon()) << log();
    }

    static constexpr int kTimeout = 3;
    RecordingBackend backend_;
};

TEST_F(JctE2eFraming, CorpusHasNoDesyncNoStallAndNoRequestTwice) {
    const std::vector<FramingCase> corpus = kvtest::loadFramingCorpus();
    ASSERT_FALSE(corpus.empty());
    double slowest = 0;
    std::string slowestName;
    size_t forwarded = 0;
    for (const FramingCase& c : corpus) {
        SCOPED_TRACE(c.name);
        const size_t before = backend_.requests().size();
        // Generous: the corpus is answered in milliseconds; only a stall
        // (a wait for the client's or the back end's time-out) comes near.
        const Exchange e = exchange(port(), c.bytes, 20);
        if (e.seconds > slowest) {
            slowest = e.seconds;
            slowestName = c.name;
        }
        EXPECT_TRUE(e.closed) << "the daemon kept the connection: " << e.received.substr(0, 200);
        std::vector<Answer> got;
        EXPECT_TRUE(answers(e.received, &got)) << "not whole answers: " << e.received.substr(0, 300);

        size_t next = 0;
        std::vector<const FramingExpectation*> forwardedHere;
        for (const FramingExpectation& x : c.expected) {
            // The daemon may end the connection after a whole answer instead
            // of serving requests pipelined behind it (the client sends them
            // again); then none of those may reach the back end.
            if (next > 0 && next == got.size() && e.closed) break;
            if (x.kind == FramingExpectation::ok) {
                ASSERT_LT(next, got.size()) << "no answer for " << x.method << " " << x.target;
                const Answer& a = got[next++];
                EXPECT_EQ(a.status, 200) << a.head;
                EXPECT_EQ(a.body, framing_test::summary(x.method, backEndTarget(x.target), x.body));
                forwardedHere.push_back(&x);
            } else if (x.kind == FramingExpectation::reject) {
                ASSERT_LT(next, got.size()) << "no answer for the refusal";
                const Answer& a = got[next++];
                EXPECT_EQ(a.status, x.status) << a.head;
                // A refused framing ends the connection and says so; a whole
                // request the request checks refuse leaves it sound.
                if (x.layer != "road") {
                    EXPECT_EQ(lower(headerOf(a.head, "connection")), "close") << a.head;
                }
                break;
            } else {
                // A cut message: a 4xx or no answer at all.
                if (next < got.size()) {
                    EXPECT_GE(got[next].status, 400) << got[next].head;
                    EXPECT_LT(got[next].status, 500) << got[next].head;
                    ++next;
                }
                break;
            }
        }
        EXPECT_EQ(next, got.size()) << "answers beyond the expected ones";

        // The back end got exactly the forwarded requests, in order, once.
        const std::vector<RecordingBackend::Request> all = backend_.requests();
        ASSERT_GE(all.size(), before);
        ASSERT_EQ(all.size() - before, forwardedHere.size());
        for (size_t i = 0; i < forwardedHere.size(); ++i) {
            const RecordingBackend::Request& r = all[before + i];
            EXPECT_EQ(r.method, forwardedHere[i]->method);
            EXPECT_EQ(r.target, backEndTarget(forwardedHere[i]->target));
            EXPECT_EQ(r.body, forwardedHere[i]->body);
            EXPECT_EQ(r.header("proxy-authorization"), "");
        }
        forwarded += forwardedHere.size();
        EXPECT_TRUE(backend_.problems().empty()) << backend_.problems().front();
    }
    // Nothing arrives late either.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(backend_.requests().size(), forwarded);
    EXPECT_TRUE(backend_.problems().empty());
    std::printf("framing corpus: %zu cases, %zu requests forwarded, slowest %.3f s (%s)\n",
                corpus.size(), forwarded, slowest, slowestName.c_str());
}

struct Fault {
    const char* kind;
    const char* method;
    int status;       // the client's answer; 0: any 5xx
    bool resendable;  // a GET that may go again when no byte came back
};

void PrintTo(const Fault& f, std::ostream* os) { *os << f.kind << " " << f.method; }

class JctE2eBackEndFault : public JctE2eFraming, public ::testing::WithParamInterface<Fault> {};

TEST_P(JctE2eBackEndFault, AnsweredWithinTheTimeOutAndNeverSentTwice) {
    const Fault& f = GetParam();
    // Warm the pool, so the faulty exchange may meet a reused connection.
    ASSERT_EQ(jct_e2e::get(port(), "/jct/warm").status, 200);
    const std::string target = std::string("/fault/") + f.kind + "/" + f.method;
    const std::string body = "payload";
    const std::string request =
        std::string(f.method) + " /jct" + target + " HTTP/1.1\r\nHost: h\r\n" +
        (std::string(f.method) == "POST" ? "Content-Length: 7\r\n\r\n" + body : "\r\n");
    const Exchange e = exchange(port(), request, kTimeout + 20);
    std::vector<Answer> got;
    ASSERT_TRUE(answers(e.received, &got)) << e.received.substr(0, 300);
    ASSERT_EQ(got.size(), 1u) << e.received.substr(0, 300);
    if (f.status != 0) {
        EXPECT_EQ(got[0].status, f.status) << got[0].head;
    } else {
        EXPECT_GE(got[0].status, 500) << got[0].head << got[0].body;
    }
    // Answered and closed within the exchange's (generous) wait. One wait
    // for the back end at most: another would be another exchange with it,
    // which the counts below refuse.
    EXPECT_TRUE(e.closed);
    const size_t times = backend_.count(target);
    if (f.resendable) {
        EXPECT_GE(times, 1u);
        EXPECT_LE(times, 2u);
    } else {
        EXPECT_EQ(times, 1u);
    }
    EXPECT_TRUE(backend_.problems().empty()) << backend_.problems().front();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, JctE2eBackEndFault,
    ::testing::Values(Fault{"close-mid-body", "GET", 0, false},
                      Fault{"close-mid-body", "POST", 0, false},
                      Fault{"close-no-answer", "GET", 0, true},
                      Fault{"close-no-answer", "POST", 0, false},
                      Fault{"huge-headers", "GET", 0, false},
                      Fault{"two-lengths", "GET", 0, false},
                      Fault{"length-plus-chunked", "POST", 0, false},
                      Fault{"chunked-without-chunks", "GET", 0, false},
                      Fault{"bad-chunk-size", "GET", 0, false},
                      Fault{"chunked-cut", "POST", 0, false},
                      Fault{"hang", "GET", 0, false},
                      Fault{"hang", "POST", 0, false},
                      Fault{"reset", "GET", 0, true},
                      Fault{"reset", "POST", 0, false}),
    [](const auto& info) {
        std::string name = std::string(info.param.kind) + "_" + info.param.method;
        for (char& c : name) {
            if (c == '-') c = '_';
        }
        return name;
    });

// A back end's chunked answer reaches an HTTP/1.1 client chunked (its end
// known), so the next answer on the same connection is never mixed into it;
// an HTTP/1.0 client gets it whole and the connection closes after it.
TEST_F(JctE2eFraming, ChunkedBackEndAnswersKeepTheirBoundaries) {
    jct_e2e::Client client(port());
    const jct_e2e::Response first = client.get("/jct/fault/chunked/1");
    const jct_e2e::Response second = client.get("/jct/fault/chunked/2");
    ASSERT_TRUE(first.complete) << first.describe();
    ASSERT_TRUE(second.complete) << second.describe();
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body, "chunk-one-chunk-two");
    EXPECT_EQ(second.body, "chunk-one-chunk-two");
    EXPECT_EQ(lower(first.header("transfer-encoding")), "chunked");
    EXPECT_EQ(client.reconnects(), 0);

    const Exchange e = exchange(port(), "GET /jct/fault/chunked/3 HTTP/1.0\r\n\r\n", 20);
    EXPECT_TRUE(e.closed);
    std::vector<Answer> got;
    ASSERT_TRUE(answers(e.received, &got));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].body, "chunk-one-chunk-two");
    EXPECT_EQ(lower(headerOf(got[0].head, "connection")), "close");
    EXPECT_EQ(headerOf(got[0].head, "transfer-encoding"), "");
}

// A back end's framing fields in any case ("transfer-encodinG",
// "CONTENT-LENGTH", a "Chunked" coding): the proxy frames each answer
// itself, with the same body, and the next answer on the connection stays
// apart from it.
TEST_F(JctE2eFraming, BackEndFramingFieldsAreReadWhateverTheirCase) {
    jct_e2e::Client client(port());
    for (int n = 0; n < 11; ++n) {
        SCOPED_TRACE("variant " + std::to_string(n));
        const jct_e2e::Response r = client.get("/jct/fault/case/" + std::to_string(n) + "/");
        ASSERT_TRUE(r.complete) << r.describe();
        EXPECT_EQ(r.status, 200) << r.describe();
        EXPECT_EQ(r.body, "chunk-one-chunk-two");
        const jct_e2e::Response next = client.get("/jct/after-case-" + std::to_string(n));
        ASSERT_TRUE(next.complete) << next.describe();
        EXPECT_EQ(next.body, framing_test::summary("GET", "/after-case-" + std::to_string(n), ""));
    }
    EXPECT_EQ(client.reconnects(), 0);
    EXPECT_TRUE(backend_.problems().empty());
}

// A client that stops in the middle of its body: the back end never gets a
// whole request, and the daemon neither waits for the back end nor keeps
// the worker.
TEST_F(JctE2eFraming, ClientGoneMidBodyAbortsTheBackEndExchange) {
    // Larger than the read-ahead: the head goes to the back end before the
    // body is complete.
    const std::string start = "POST /jct/upload HTTP/1.1\r\nHost: h\r\nContent-Length: 100000\r\n\r\n" +
                              std::string(20000, 'u');
    // Closed by the body's time-out, within the exchange's deadline (which
    // the head's 30 s would miss).
    const Exchange e = exchange(port(), start, 20);
    EXPECT_TRUE(e.closed);
    EXPECT_EQ(backend_.count("/upload"), 0u);
    // The daemon still serves at once.
    EXPECT_EQ(jct_e2e::get(port(), "/jct/after").status, 200);
    EXPECT_TRUE(backend_.problems().empty());
}

// Sixty clients that each send a body with a broken chunk-size line and
// then wait, their connections open: each is refused at once, and a normal
// request meanwhile is served at once (no worker waits for those clients).
TEST_F(JctE2eFraming, BrokenChunkedBodiesHoldNoWorker) {
    const std::string bad =
        "POST /jct/bad HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n+5\r\nhello\r\n0\r\n\r\n";
    std::vector<int> fds;
    for (int i = 0; i < 60; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port()));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(::send(fd, bad.data(), bad.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bad.size()));
        fds.push_back(fd);
    }
    // The normal request is answered meanwhile, within the client's own
    // wait: none of those connections holds a worker it would need.
    EXPECT_EQ(jct_e2e::get(port(), "/jct/meanwhile").status, 200);
    for (int fd : fds) {
        std::string received;
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (Clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0) continue;
            char chunk[4096];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            received.append(chunk, static_cast<size_t>(n));
        }
        EXPECT_EQ(received.compare(0, 12, "HTTP/1.1 400"), 0) << received.substr(0, 100);
        ::close(fd);
    }
    EXPECT_EQ(backend_.count("/bad"), 0u);
}

}  // namespace
