// What the client and the server log show when a junction's back ends
// misbehave, and junction files the daemon must refuse (or load with a
// server it cannot reach).
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "jct_e2e_support.h"
#include "raw_connection.h"

namespace {

using daemon_test::eventually;
using jct_e2e::JunctionTest;
using jct_e2e::Response;
using jct_e2e::ServerEntry;
using ::testing::HasSubstr;
using ::testing::Not;

class JctE2eErrors : public JunctionTest {};

struct BrokenCase {
    const char* name;
    const char* mode;          // echo_backend.py --mode; "" for a port nobody listens on
    const char* offline;       // "" or the operational mode written for the server
    const char* identifier;    // message the error page names
    unsigned long code;
};

void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }

class JctE2eBrokenServer : public JctE2eErrors, public ::testing::WithParamInterface<BrokenCase> {};

// A junction whose only server fails: the client gets an error page that
// blames the back end instead of the proxy.
TEST_P(JctE2eBrokenServer, ErrorPageNamesTheBackEndFault) {
    const BrokenCase& c = GetParam();
    int backendPort = 0;
    jct_e2e::PortHold refusing;  // bound but not listening: connections are refused
    if (c.mode[0] != '\0') {
        backendPort = addBackend("a", {"--mode", c.mode}).port();
    } else {
        backendPort = daemon_test::free_port();
        refusing.hold(backendPort);
    }
    ServerEntry s = jct_e2e::server(1, backendPort);
    std::string xml = jct_e2e::junctionXml("/jct", "tcp", {s});
    if (c.offline[0] != '\0') {
        const std::string online = "<OPERATIONALMODE>online</OPERATIONALMODE>";
        xml.replace(xml.find(online), online.size(),
                    std::string("<OPERATIONALMODE>") + c.offline + "</OPERATIONALMODE>");
    }
    junction("/jct", xml);
    ASSERT_TRUE(startDaemon()) << log();

    const Response r = jct_e2e::get(port(), "/jct/page");
    ASSERT_TRUE(r.complete) << r.describe();
    EXPECT_GE(r.status, 500) << r.describe();
    EXPECT_TRUE(jct_e2e::pageShows(r, c.identifier, c.code))
        << "page does not name " << c.identifier << ":\n" << r.describe();
    if (c.offline[0] != '\0') {
        // An offline server is neither sent requests nor pinged.
        EXPECT_EQ(backends_.front()->requests(), std::vector<std::string>{});
    }

    // On a connection the client keeps open, the error page says whether
    // the connection goes on: if the daemon ends it, the page said
    // "connection: close"; otherwise the next request is answered on it.
    daemon_test::RawConnection connection(port());
    ASSERT_TRUE(connection.connected());
    const std::string request = "GET /jct/page HTTP/1.1\r\nHost: h\r\n\r\n";
    ASSERT_TRUE(connection.send(request));
    ASSERT_TRUE(connection.readUntil("\r\n\r\n", 30)) << connection.received().substr(0, 400);
    const std::string first = jct_e2e::lower(connection.received());
    const std::string head = first.substr(0, first.find("\r\n\r\n"));
    const size_t lengthAt = head.find("\r\ncontent-length:");
    ASSERT_NE(lengthAt, std::string::npos) << head;
    const size_t whole = head.size() + 4 + std::stoul(head.substr(lengthAt + 17));
    while (connection.received().size() < whole && !connection.closed()) {
        connection.readUntil(std::string(1, '\0'), 1);
    }
    ASSERT_GE(connection.received().size(), whole) << head;
    if (head.find("\r\nconnection: close") != std::string::npos) {
        EXPECT_TRUE(connection.readUntilClosed(30)) << head;
    } else {
        const size_t answered = connection.received().size();
        EXPECT_TRUE(connection.send(request)) << head;
        // Reads until a second answer starts or the daemon closes.
        for (int second = 0; second < 30 && !connection.closed() &&
                             connection.received().find("HTTP/1.", answered) == std::string::npos;
             ++second) {
            connection.readUntil(std::string(1, '\0'), 1);
        }
        const bool more = connection.received().find("HTTP/1.", answered) != std::string::npos;
        EXPECT_TRUE(more) << "the connection ended without a word after:\n" << head;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, JctE2eBrokenServer,
    ::testing::Values(
        BrokenCase{"GarbageStatusLine", "garbage", "", "QNFWA1235E", 0x38cf04d3},
        BrokenCase{"NothingListening", "", "", "QNFWA1239E", 0x38cf04d7},
        BrokenCase{"Answers503", "503", "", "QNFWA1239E", 0x38cf04d7},
        BrokenCase{"ClosesWithoutAnAnswer", "nothing", "", "QNFWA1235E", 0x38cf04d3},
        BrokenCase{"ResetsTheConnection", "reset", "", "QNFWA1235E", 0x38cf04d3},
        BrokenCase{"ServerOffline", "echo", "offline", "QNFNS1200W", 0x38b9a4b0}),
    [](const auto& info) { return std::string(info.param.name); });

// A server that takes a GET and closes without a byte of an answer: by
// default the request goes on to the other server (it did nothing a second
// try could repeat harmfully); with failover-on-read off the client gets the
// error instead.
class JctE2eFailoverOnRead : public JctE2eErrors, public ::testing::WithParamInterface<bool> {};

TEST_P(JctE2eFailoverOnRead, UnreadableAnswerFailsOverOnlyWhenAllowed) {
    const bool failover = GetParam();
    instance_.set("junction", "failover-on-read", failover ? "yes" : "no");
    jct_e2e::Backend& broken = addBackend("broken", {"--mode", "nothing", "--echo-head"});
    jct_e2e::Backend& good = addBackend("good");
    junction("/jct", jct_e2e::junctionXml("/jct", "tcp", {jct_e2e::server(1, broken.port()),
                                                          jct_e2e::server(2, good.port())}));
    ASSERT_TRUE(startDaemon()) << log();

    // Requests until one has reached the broken server.
    std::vector<Response> answers;
    const bool tried = eventually([&] {
        answers.push_back(jct_e2e::get(port(), "/jct/read"));
        for (const std::string& line : broken.requests()) {
            if (line.find("GET /read") != std::string::npos) return true;
        }
        return false;
    });
    ASSERT_TRUE(tried) << "no request reached the broken server";
    int failed = 0;
    for (const Response& r : answers) {
        if (r.status == 200) continue;
        ++failed;
        EXPECT_TRUE(jct_e2e::pageShows(r, "QNFWA1235E", 0x38cf04d3)) << r.describe();
    }
    EXPECT_EQ(failed, failover ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Setting, JctE2eFailoverOnRead, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "On" : "Off"); });

// A hung back end holds a request only for the junction's time-out; the
// client then gets the error page. The request is never sent on to the
// other server: the hung one may still be doing it. Nor is a request
// answered with bytes that are no HTTP.
struct NotResentCase {
    const char* name;
    const char* mode;
};

void PrintTo(const NotResentCase& c, std::ostream* os) { *os << c.name; }

class JctE2eNotResent : public JctE2eErrors, public ::testing::WithParamInterface<NotResentCase> {};

TEST_P(JctE2eNotResent, RequestThatMayHaveBeenSeenIsNeverSentTwice) {
    instance_.set("junction", "http-timeout", "2");
    // Its pings are answered: it looks as healthy as the other server.
    jct_e2e::Backend& broken = addBackend("broken", {"--mode", GetParam().mode, "--echo-head"});
    jct_e2e::Backend& good = addBackend("good");
    junction("/jct", jct_e2e::junctionXml("/jct", "tcp", {jct_e2e::server(1, broken.port()),
                                                          jct_e2e::server(2, good.port())}));
    ASSERT_TRUE(startDaemon()) << log();

    // Requests (each its own path) until one has reached the broken server.
    int n = 0;
    std::string reached;
    Response failed;
    const bool tried = eventually([&] {
        const std::string path = "/wait/" + std::to_string(++n);
        const Response r = jct_e2e::get(port(), "/jct" + path);
        for (const std::string& line : broken.requests()) {
            if (line.find("GET " + path + " ") != std::string::npos) {
                reached = path;
                failed = r;
                return true;
            }
        }
        EXPECT_EQ(r.status, 200) << r.describe() << log();
        return false;
    });
    ASSERT_TRUE(tried) << "no request reached the broken server";
    EXPECT_GE(failed.status, 500) << failed.describe();
    EXPECT_TRUE(jct_e2e::pageShows(failed, "QNFWA1235E", 0x38cf04d3)) << failed.describe();
    for (const std::string& line : good.requests()) {
        EXPECT_EQ(line.find("GET " + reached + " "), std::string::npos) << line;
    }
    int seen = 0;
    for (const std::string& line : broken.requests()) {
        if (line.find("GET " + reached + " ") != std::string::npos) ++seen;
    }
    EXPECT_EQ(seen, 1);
}

INSTANTIATE_TEST_SUITE_P(Faults, JctE2eNotResent,
                         ::testing::Values(NotResentCase{"Hung", "hang"},
                                           NotResentCase{"Garbage", "garbage"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A back end that takes a request and resets the connection without a byte
// of an answer, while other clients' requests keep the junction's
// connection pools full: an idempotent request goes out again only as the
// stale-connection retry (once, on a new connection) and the fail-over to
// the other server allow, so at most once more per server; a POST is never
// sent twice. The client gets the error page of an unreadable answer.
struct ResetCase {
    const char* name;
    int servers;
    const char* method;
};

void PrintTo(const ResetCase& c, std::ostream* os) { *os << c.name; }

class JctE2eReset : public JctE2eErrors, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(JctE2eReset, ARequestTheBackEndResetsIsSentAgainAtMostOncePerServer) {
    const ResetCase& c = GetParam();
    const bool post = std::string(c.method) == "POST";
    std::vector<jct_e2e::Backend*> servers;
    std::vector<ServerEntry> entries;
    for (int i = 0; i < c.servers; ++i) {
        servers.push_back(&addBackend("s" + std::to_string(i)));
        entries.push_back(jct_e2e::server(i + 1, servers.back()->port()));
    }
    junction("/jct", jct_e2e::junctionXml("/jct", "tcp", entries));
    ASSERT_TRUE(startDaemon()) << log();

    std::atomic<bool> loading{true};
    std::vector<std::thread> load;
    for (int t = 0; t < 4; ++t) {
        load.emplace_back([&] {
            jct_e2e::Client client(port());
            while (loading) client.get("/jct/ok");
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    constexpr int kTries = 20;
    for (int i = 0; i < kTries; ++i) {
        const std::string target = "/jct/_mode/reset/t" + std::to_string(i);
        jct_e2e::Client client(port());
        const Response r = post ? client.exchange("POST " + target + " HTTP/1.1\r\nhost: 127.0.0.1\r\n"
                                                  "content-type: application/x-www-form-urlencoded\r\n"
                                                  "content-length: 3\r\n\r\na=b")
                                : client.get(target);
        EXPECT_TRUE(r.complete) << r.describe();
        EXPECT_TRUE(jct_e2e::pageShows(r, "QNFWA1235E", 0x38cf04d3)) << r.describe();
    }
    loading = false;
    for (std::thread& t : load) t.join();

    const int most = post ? 1 : 1 + c.servers;
    for (int i = 0; i < kTries; ++i) {
        const std::string line = std::string(" ") + c.method + " /_mode/reset/t" + std::to_string(i) + " ";
        int total = 0;
        for (const jct_e2e::Backend* b : servers) {
            int here = 0;
            for (const std::string& seen : b->requests()) here += seen.find(line) != std::string::npos ? 1 : 0;
            EXPECT_LE(here, post ? 1 : 2) << b->name() << ":" << line;
            total += here;
        }
        EXPECT_GE(total, 1) << line;
        EXPECT_LE(total, most) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(Requests, JctE2eReset,
                         ::testing::Values(ResetCase{"GetOneServer", 1, "GET"},
                                           ResetCase{"GetTwoServers", 2, "GET"},
                                           ResetCase{"PostOneServer", 1, "POST"},
                                           ResetCase{"PostTwoServers", 2, "POST"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Stopping the daemon while a monitor's ping hangs at the back end: the ping
// gives up after the time-out and the daemon ends cleanly.
TEST_F(JctE2eErrors, DaemonStopsWhileAPingHangs) {
    instance_.set("junction", "http-timeout", "2");
    jct_e2e::Backend& hung = addBackend("hung", {"--mode", "hang"});
    junction("/jct", jct_e2e::junctionXml("/jct", "tcp", {jct_e2e::server(1, hung.port())}));
    ASSERT_TRUE(startDaemon()) << log();
    ASSERT_TRUE(sawMethod(hung, "HEAD"));

    ASSERT_EQ(kill(daemon_, SIGTERM), 0);
    EXPECT_EQ(daemon_test::Instance::wait_child(daemon_), 0) << log();
    daemon_ = 0;
    EXPECT_NE(access(instance_.pidFile().c_str(), F_OK), 0) << "PID file left behind";
}

// A 503 means "not responding": the request goes to the next server and the
// client never sees the 503.
TEST_F(JctE2eErrors, ServerAnswering503FailsOverToTheOther) {
    jct_e2e::Backend& busy = addBackend("busy", {"--mode", "503"});
    jct_e2e::Backend& good = addBackend("good");
    junction("/jct", jct_e2e::junctionXml("/jct", "tcp",
                                          {jct_e2e::server(1, busy.port()), jct_e2e::server(2, good.port())}));
    ASSERT_TRUE(startDaemon()) << log();
    for (int i = 0; i < 4; ++i) {
        const Response r = jct_e2e::get(port(), "/jct/x");
        ASSERT_EQ(r.status, 200) << r.describe() << log();
        EXPECT_EQ(r.header("x-backend"), "good");
    }
}

// With the rule "-5??" a 500 answer marks the server down (the answer still
// reaches the client); the monitor then brings it back.
TEST_F(JctE2eErrors, ResponseCodeRuleMarksServerDown) {
    instance_.setStanza("junction:/jct", {"response-code-rules = +2?? -5??"});
    jct_e2e::Backend& a = addBackend("a");
    junction("/jct", jct_e2e::junctionXml("/jct", "tcp", {jct_e2e::server(1, a.port())}));
    ASSERT_TRUE(startDaemon()) << log();
    // A good answer first: the server is known to run.
    ASSERT_EQ(jct_e2e::get(port(), "/jct/fine").status, 200);

    const Response r = jct_e2e::get(port(), "/jct/_status/500/boom");
    EXPECT_EQ(r.status, 500) << r.describe();
    EXPECT_EQ(r.header("x-backend"), "a") << "the back end's own answer is passed on";
    EXPECT_TRUE(logEventually("QNFWA2025W")) << log();
    // The monitor's next ping ("/" answers 200) finds it running again.
    EXPECT_TRUE(logEventually("QNFWA2026W")) << log();
}

// A junction allowed a quarter of the four worker threads serves one request
// at a time: while one hangs at the back end, the next is refused as
// "Service Unavailable" without reaching it.
TEST_F(JctE2eErrors, WorkerHardLimitRefusesTheRequestOverIt) {
    instance_.set("server", "worker-threads", "4");
    jct_e2e::Backend& a = addBackend("a");
    std::string xml = jct_e2e::junctionXml("/jct", "tcp", {jct_e2e::server(1, a.port())});
    for (const char* limit : {"HARDLIMIT", "SOFTLIMIT"}) {
        const std::string zero = std::string("<") + limit + ">0<";
        xml.replace(xml.find(zero), zero.size(), std::string("<") + limit + ">25<");
    }
    junction("/jct", xml);
    ASSERT_TRUE(startDaemon()) << log();

    jct_e2e::Client hanging(port());
    ASSERT_TRUE(hanging.connected());
    std::thread first([&] { hanging.get("/jct/_mode/hang/slow"); });
    const bool arrived = eventually([&] {
        for (const std::string& line : a.requests()) {
            if (line.find("/_mode/hang/slow") != std::string::npos) return true;
        }
        return false;
    });
    Response second;
    if (arrived) second = jct_e2e::get(port(), "/jct/over-the-limit");
    // Killing the back end ends the hanging exchange (and the first client's wait).
    a.stop();
    first.join();
    ASSERT_TRUE(arrived) << "the first request never reached the back end";
    EXPECT_EQ(second.status, 503) << second.describe();
    EXPECT_TRUE(jct_e2e::pageShows(second, "Service Unavailable", 0x38cf0432)) << second.describe();
    EXPECT_TRUE(logEventually("QNFWM1493E")) << log();
    for (const std::string& line : a.requests()) EXPECT_THAT(line, Not(HasSubstr("over-the-limit")));
}

// With the shipped per-junction limits, requests piling up on a back end
// that never answers take only their junction's share of the workers: the
// root junction's files are still served while they hang (without the
// limits every worker would wait out the long time-out).
TEST_F(JctE2eErrors, HangingBackEndLeavesWorkersForOtherJunctions) {
    instance_.set("server", "worker-threads", "4");
    instance_.set("junction", "http-timeout", "600");
    instance_.set("junction", "worker-thread-hard-limit", "80");
    jct_e2e::Backend& a = addBackend("a");
    junction("/jct", jct_e2e::junctionXml("/jct", "tcp", {jct_e2e::server(1, a.port())}));
    ASSERT_TRUE(startDaemon()) << log();

    constexpr int kHanging = 6;
    std::vector<std::thread> hanging;
    std::array<std::atomic<int>, kHanging> statuses{};
    const auto send = [&](int i) {
        hanging.emplace_back([&, i] {
            jct_e2e::Client client(port());
            statuses[i] = client.get("/jct/_mode/hang/" + std::to_string(i)).status;
        });
    };
    const auto arrived = [&] {
        int count = 0;
        for (const std::string& line : a.requests()) count += line.find("/_mode/hang/") != std::string::npos;
        return count;
    };
    // The junction's share of four workers (80%) is three, sent all at
    // once: requests being refused take no place in the share, so however
    // they interleave, exactly three reach the back end.
    for (int i = 0; i < kHanging; ++i) send(i);
    const bool piledUp = eventually([&] { return arrived() >= 3; });
    const Response local = piledUp ? jct_e2e::get(port(), "/index.html") : Response();
    // The others are refused while the hang goes on rather than queued
    // behind it (on a loaded machine a client may only now be connecting).
    const auto refused = [&] {
        int count = 0;
        for (const auto& status : statuses) count += status.load() == 503;
        return count;
    };
    const bool othersRefused = piledUp && eventually([&] { return refused() >= kHanging - 3; });
    const int reached = arrived();
    a.stop();  // ends the hanging exchanges
    for (auto& t : hanging) t.join();
    ASSERT_TRUE(piledUp) << log();
    EXPECT_EQ(local.status, 200) << local.describe() << log();
    EXPECT_EQ(local.body, "<html>hello</html>\n");
    EXPECT_EQ(reached, 3) << "not the junction's share of requests reached the back end";
    EXPECT_TRUE(othersRefused) << refused() << " refused";
}

// Methods refused for remote junctions never reach a back end.
TEST_F(JctE2eErrors, DisabledMethodIsRefusedBeforeTheBackEnd) {
    instance_.set("server", "http-method-disabled-remote", "PUT");
    jct_e2e::Backend& a = addBackend("a");
    junction("/jct", jct_e2e::junctionXml("/jct", "tcp", {jct_e2e::server(1, a.port())}));
    ASSERT_TRUE(startDaemon()) << log();
    jct_e2e::Client client(port());
    const Response r = client.exchange(
        "PUT /jct/doc HTTP/1.1\r\nhost: 127.0.0.1\r\ncontent-length: 2\r\n\r\nhi");
    EXPECT_EQ(r.status, 501) << r.describe();
    for (const std::string& line : a.requests()) EXPECT_THAT(line, Not(HasSubstr("PUT ")));
    EXPECT_EQ(client.get("/jct/doc").status, 200);
}

// A server whose host does not resolve leaves the junction usable: each
// request that picks it logs the look-up failure and goes to the other.
TEST_F(JctE2eErrors, UnresolvableHostFailsOverToTheResolvableServer) {
    jct_e2e::Backend& a = addBackend("a");
    junction("/jct",
             jct_e2e::junctionXml("/jct", "tcp",
                                  {jct_e2e::server(1, 8080, "no-such-host.invalid"),
                                   jct_e2e::server(2, a.port())}));
    ASSERT_TRUE(startDaemon()) << log();
    for (int i = 0; i < 4; ++i) {
        const Response r = jct_e2e::get(port(), "/jct/r");
        ASSERT_EQ(r.status, 200) << r.describe() << log();
        EXPECT_EQ(r.header("x-backend"), "a");
    }
    EXPECT_TRUE(logEventually("QNFAD0411E")) << log();
    EXPECT_THAT(log(), HasSubstr("no-such-host.invalid"));
}

struct RefusedCase {
    const char* name;
    int servers;          // 0, 1 or 2 servers to the live back end
    const char* change;   // what is wrong: see refusedJunction()
    const char* message;  // identifier of the reason
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class JctE2eRefused : public JctE2eErrors, public ::testing::WithParamInterface<RefusedCase> {};

// A junction file the daemon cannot build: it logs why, starts without the
// junction, and the junction's URLs reach no back end.
TEST_P(JctE2eRefused, DaemonLogsTheReasonAndLeavesTheJunctionOut) {
    const RefusedCase& c = GetParam();
    jct_e2e::Backend& a = addBackend("a");
    std::vector<ServerEntry> servers;
    for (int i = 0; i < c.servers; ++i) servers.push_back(jct_e2e::server(i + 1, a.port()));
    const std::string change = c.change;
    if (change == "port 0") servers[0].port = 0;
    if (change == "no host") servers[0].host.clear();
    if (change == "same uuid") servers[1].uuid = servers[0].uuid;
    if (change == "case options") servers[1].extra = "\t<CASEINS/>\n";
    if (change == "bad rules") instance_.setStanza("junction:/jct", {"response-code-rules = +2?? 5xx"});
    junction("/jct", jct_e2e::junctionXml("/jct", "tcp", servers));
    // A good junction beside it still loads.
    junction("/ok", jct_e2e::junctionXml("/ok", "tcp", {jct_e2e::server(9, a.port())}));
    ASSERT_TRUE(startDaemon()) << log();

    EXPECT_TRUE(logEventually(c.message)) << log();
    EXPECT_THAT(log(), HasSubstr("/jct"));
    const Response r = jct_e2e::get(port(), "/jct/only-jct");
    EXPECT_FALSE(r.has("x-backend")) << r.describe();
    EXPECT_EQ(jct_e2e::get(port(), "/ok/x").status, 200) << log();
    for (const std::string& line : a.requests()) EXPECT_THAT(line, Not(HasSubstr("only-jct")));
}

INSTANTIATE_TEST_SUITE_P(
    Files, JctE2eRefused,
    ::testing::Values(RefusedCase{"PortZero", 1, "port 0", "QNFWA1216E"},
                      RefusedCase{"NoHost", 1, "no host", "QNFWA1216E"},
                      RefusedCase{"NoServers", 0, "", "QNFWA1216E"},
                      RefusedCase{"SameAddressAndPortTwice", 2, "", "QNFWA1209E"},
                      RefusedCase{"DuplicateUuid", 2, "same uuid", "QNFWA1208E"},
                      RefusedCase{"ConflictingCaseOptions", 2, "case options", "QNFWA1221E"},
                      RefusedCase{"MalformedResponseCodeRules", 1, "bad rules", "QNFAD0412E"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
