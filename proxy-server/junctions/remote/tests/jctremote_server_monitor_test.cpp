// Pings and the monitor thread of back-end servers against real back ends:
// what a ping sends and when it is skipped, the switch to HTTP/1.0 after a
// 400 or 505 answer, recovery of a failed server by the monitor, periodic
// pings of a running one, the earlier ping of a running server a request
// found down, and stopping a monitor whose ping hangs (the stop
// cuts the ping's socket waits short; the thread is never cancelled) with
// the server's lock and counters left clean.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "http/http_request.h"
#include "http/http_response.h"
#include "jctremote_support.h"
#include "junctions/JunctionConfig.h"
#include "junctions/remote/TCPJunctionServer.h"
#include "kvtest/msg_capture.h"
#include "server/config/kx_config.h"
#include "server/config/kx_config_options.h"
#include "wwa_msgs.h"

namespace {

using jctremote_test::answer;
using jctremote_test::BackEnd;
using jctremote_test::ConfigFile;
using jctremote_test::makeRequest;
using jctremote_test::readAndClose;

JunctionServerState stateOf(JunctionServer& server) {
    JunctionServerState state{};
    server.getState(&state);
    return state;
}

// Waits for a condition the monitor thread brings about; the bound only
// keeps a broken build from hanging the run.
template <typename Condition>
bool eventually(Condition condition) {
    for (int i = 0; i < 6000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

class JctRemoteServerMonitor : public ::testing::Test {
  protected:
    void SetUp() override {
        kx_config_reset();
        kxcfg.junction_http_timeout = 30;
        kxcfg.junction_max_cached_persistent_connections = 4;
    }
    void TearDown() override {
        kx_request_headers = nullptr;
        kx_config_reset();
    }
};

TEST_F(JctRemoteServerMonitor, PingSendsTheConfiguredRequestWithServerHeadersOnly) {
    ConfigFile file("[junction:/jct]\nping-method = GET\nping-uri = /health\n");
    JunctionConfig config;
    ASSERT_EQ(0ul, config.initialize("/jct"));
    kxcfg.aznapi_configuration_azn_server_name = strdup("proxy-a");
    kxcfg.fq_host_name = strdup("proxy.example.com");
    // Headers that need a client (its port, a copied header) are left out
    // of pings.
    kx_request_header_s extra[] = {
        {KX_HDR_SERVER_NAME, const_cast<char*>("x-server"), nullptr},
        {KX_HDR_CLIENT_PORT, const_cast<char*>("x-client-port"), nullptr},
        {KX_HDR_HOST_NAME, const_cast<char*>("x-proxy-host"), nullptr},
        {KX_HDR_COPY, const_cast<char*>("x-lang"), const_cast<char*>("accept-language")},
        {0, nullptr, nullptr},
    };
    kx_request_headers = extra;
    BackEnd backEnd(BackEnd::echo());
    auto server = jctremote_test::tcpServer(&config, backEnd.port());
    server->ping();
    ASSERT_EQ(1u, backEnd.requestCount());
    const std::string head = backEnd.heads()[0];
    EXPECT_EQ(0u, head.find("GET /health HTTP/1.1\r\n")) << head;
    EXPECT_NE(std::string::npos, head.find("user-agent: Vortane/7.0.0.0 (Build 121024)\r\n")) << head;
    EXPECT_NE(std::string::npos, head.find("x-server: proxy-a\r\n")) << head;
    EXPECT_NE(std::string::npos, head.find("x-proxy-host: proxy.example.com\r\n")) << head;
    EXPECT_EQ(std::string::npos, head.find("x-client-port")) << head;
    EXPECT_EQ(std::string::npos, head.find("x-lang")) << head;
    EXPECT_EQ(HEALTH_RUNNING, stateOf(*server).health);
    // The answer was read to its end, so the ping's connection is kept.
    EXPECT_EQ(1u, server->pool()->idleCount());
}

TEST_F(JctRemoteServerMonitor, PingsAreSkippedForOfflineAndForRunningWithoutPingTime) {
    struct Case {
        const char* name;
        int32_t op;
        bool makeRunning;
        int32_t pingTime;
        size_t pings;  // requests the back end sees from the ping
    } cases[] = {
        {"online, unknown", SERVER_OP_ONLINE, false, 0, 1},
        {"throttled, unknown", SERVER_OP_THROTTLED, false, 0, 1},
        {"offline", SERVER_OP_OFFLINE, false, 0, 0},
        {"running, no ping time", SERVER_OP_ONLINE, true, 0, 0},
        {"running, ping time set", SERVER_OP_ONLINE, true, 30, 1},
    };
    JunctionConfig config;
    ASSERT_EQ(0ul, config.initialize("/jct"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kxcfg.junction_ping_time = c.pingTime;
        BackEnd backEnd(BackEnd::echo());
        auto server = jctremote_test::tcpServer(&config, backEnd.port());
        size_t before = 0;
        if (c.makeRunning) {
            auto request = makeRequest("GET / HTTP/1.1\r\nhost: x\r\n\r\n");
            HTTPResponse response(0);
            ASSERT_EQ(0ul, server->dispatchRequest(request.get(), &response));
            readAndClose(&response);
            before = 1;
        }
        server->setServerOp(c.op);
        server->ping();
        EXPECT_EQ(before + c.pings, backEnd.requestCount());
    }
}

TEST_F(JctRemoteServerMonitor, AServerRefusingHttp11IsSentHttp10) {
    struct Case {
        int answerTo11;
        bool http11After;
    } cases[] = {{505, false}, {400, false}, {200, true}, {404, true}};
    JunctionConfig config;
    ASSERT_EQ(0ul, config.initialize("/jct"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answerTo11);
        const int refusal = c.answerTo11;
        BackEnd backEnd([refusal](const std::string& head, int fd, const std::atomic<bool>&) {
            const bool http10 = head.find(" HTTP/1.0\r\n") != std::string::npos;
            return jctremote_test::sendAll(fd, answer(http10 ? 200 : refusal, ""));
        });
        auto server = jctremote_test::tcpServer(&config, backEnd.port());
        server->ping();
        EXPECT_EQ(c.http11After, server->http11());
        auto request = makeRequest("GET /later HTTP/1.1\r\nhost: x\r\n\r\n");
        HTTPResponse response(0);
        ASSERT_EQ(0ul, server->dispatchRequest(request.get(), &response));
        readAndClose(&response);
        const std::string head = backEnd.heads().back();
        EXPECT_EQ(0u, head.find(c.http11After ? "GET /later HTTP/1.1\r\n" : "GET /later HTTP/1.0\r\n"))
            << head;
    }
}

TEST_F(JctRemoteServerMonitor, MonitorRecoversAFailedServerWithRecoveryPings) {
    kxcfg.junction_ping_time = 0;
    kxcfg.junction_recovery_ping_time = 1;
    JunctionConfig config;
    ASSERT_EQ(0ul, config.initialize("/jct"));
    auto requests = std::make_shared<std::atomic<int>>(0);
    BackEnd backEnd([requests](const std::string&, int fd, const std::atomic<bool>&) {
        // Down for the first ping, up from the second on.
        return jctremote_test::sendAll(fd, answer(++*requests == 1 ? 503 : 200, ""));
    });
    auto server = jctremote_test::tcpServer(&config, backEnd.port());
    kvtest::MessageCapture& capture = kvtest::MessageCapture::get();
    server->startMonitor();
    EXPECT_TRUE(server->monitorRunning());
    // The first ping goes out at once and finds the server down.
    ASSERT_TRUE(eventually([&] { return backEnd.requestCount() >= 1; }));
    ASSERT_TRUE(eventually([&] { return stateOf(*server).health == HEALTH_RUNNING; }));
    // The monitor logs the recovery just after it changes the state.
    EXPECT_TRUE(eventually([&] {
        return capture.textOf(QNFWA2026W).find("regained contact with junction server: 127.0.0.1") !=
               std::string::npos;
    }));
    EXPECT_EQ(2u, backEnd.requestCount());
    // Running with no ping time: not pinged again however long it runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(2u, backEnd.requestCount());
    server->stopMonitor();
    EXPECT_FALSE(server->monitorRunning());
}

TEST_F(JctRemoteServerMonitor, RunningServerIsPingedEveryPingTime) {
    kxcfg.junction_ping_time = 1;
    kxcfg.junction_recovery_ping_time = 1;
    JunctionConfig config;
    ASSERT_EQ(0ul, config.initialize("/jct"));
    BackEnd backEnd(BackEnd::echo());
    auto server = jctremote_test::tcpServer(&config, backEnd.port());
    server->startMonitor();
    EXPECT_TRUE(eventually([&] { return backEnd.requestCount() >= 3; }));
    server->stopMonitor();
    EXPECT_EQ(HEALTH_RUNNING, stateOf(*server).health);
    // Pings reuse one pooled connection.
    EXPECT_EQ(1, backEnd.connections());
}

// Ends a connection with a reset instead of a close: the descriptor's
// socket is replaced by an unconnected one, which closes the connection at
// once (a zero linger time turns the close into a reset) while the number
// stays valid for whatever the back end does with it afterwards.
void resetConnection(int fd) {
    const linger none{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &none, sizeof none);
    const int spare = ::socket(AF_INET, SOCK_STREAM, 0);
    ::dup2(spare, fd);
    ::close(spare);
}

// A request that finds a running server down, whichever way the failure
// shows, wakes the monitor out of its ping-time wait: the server is pinged
// again after recovery-ping-time, not after ping-time.
TEST_F(JctRemoteServerMonitor, RequestFindingTheServerDownBringsTheNextPingForward) {
    struct Case {
        const char* name;
        bool reset;  // else closed
    } cases[] = {{"closed without a byte of an answer", false}, {"reset without an answer", true}};
    kxcfg.junction_ping_time = 300;
    kxcfg.junction_recovery_ping_time = 1;
    JunctionConfig config;
    ASSERT_EQ(0ul, config.initialize("/jct"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Pings (HEAD) are answered; requests fail.
        const bool reset = c.reset;
        BackEnd backEnd([reset](const std::string& head, int fd, const std::atomic<bool>&) {
            if (head.rfind("HEAD ", 0) == 0) return jctremote_test::sendAll(fd, answer(200, ""));
            if (reset) resetConnection(fd);
            return false;
        });
        const auto pings = [&backEnd] {
            size_t n = 0;
            for (const std::string& head : backEnd.heads()) n += head.rfind("HEAD ", 0) == 0 ? 1 : 0;
            return n;
        };
        auto server = jctremote_test::tcpServer(&config, backEnd.port());
        server->startMonitor();
        ASSERT_TRUE(eventually([&] { return stateOf(*server).health == HEALTH_RUNNING; }));
        ASSERT_EQ(1u, pings());

        auto request = makeRequest("GET /page HTTP/1.1\r\nhost: x\r\n\r\n");
        HTTPResponse response(0);
        EXPECT_NE(0ul, server->dispatchRequest(request.get(), &response));
        response.body.clear();
        // Not found down, it would wait the 300 s: nothing more to learn.
        ASSERT_EQ(HEALTH_NOT_RUNNING, stateOf(*server).health);
        // The ping that answers comes back within seconds (eventually gives
        // up long before the 300 s), and the server is running again.
        EXPECT_TRUE(eventually([&] { return pings() >= 2; }));
        EXPECT_TRUE(eventually([&] { return stateOf(*server).health == HEALTH_RUNNING; }));
        server->stopMonitor();
    }
}

TEST_F(JctRemoteServerMonitor, PingThatGetsNoAnswerEndsByItsTimeOut) {
    kxcfg.junction_http_timeout = 1;
    kxcfg.junction_recovery_ping_time = 600;
    JunctionConfig config;
    ASSERT_EQ(0ul, config.initialize("/jct"));
    BackEnd backEnd(BackEnd::silent());
    auto server = jctremote_test::tcpServer(&config, backEnd.port());
    server->startMonitor();
    // The ping ends on its own (a read time-out): a server that hangs is
    // down.
    ASSERT_TRUE(eventually([&] { return stateOf(*server).health == HEALTH_NOT_RUNNING; }));
    server->stopMonitor();
    EXPECT_FALSE(server->monitorRunning());
    EXPECT_EQ(0, stateOf(*server).activeRequests);
    EXPECT_EQ(1, server->totalRequests());
}

// A ping waiting for an answer, with and without a time-out: the stop does
// not wait for it to time out, and the cut ping changes nothing.
TEST_F(JctRemoteServerMonitor, StopCutsShortAPingWaitingForAnAnswer) {
    for (int32_t timeout : {300, 0}) {
        kxcfg.junction_http_timeout = timeout;
        JunctionConfig config;
        ASSERT_EQ(0ul, config.initialize("/jct"));
        BackEnd backEnd(BackEnd::silent());
        auto server = jctremote_test::tcpServer(&config, backEnd.port());
        server->startMonitor();
        ASSERT_TRUE(eventually([&] { return backEnd.requestCount() == 1; }));
        // The stop ends within a wait well short of the ping's time-out
        // (300 s, or for ever): it did not wait for the time-out. Generous:
        // the stop itself takes a fraction of a second.
        std::future<void> stopped = std::async(std::launch::async, [&] { server->stopMonitor(); });
        const bool stoppedInTime = stopped.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
        EXPECT_TRUE(stoppedInTime) << timeout;
        stopped.wait();
        EXPECT_FALSE(server->monitorRunning());
        const JunctionServerState state = stateOf(*server);
        EXPECT_EQ(0, state.activeRequests) << timeout;
        EXPECT_EQ(HEALTH_UNKNOWN, state.health) << timeout;
        EXPECT_EQ(0u, server->pool()->idleCount()) << timeout;
    }
}

TEST_F(JctRemoteServerMonitor, StopEndsAPingStuckOnATricklingBackEndAndCleansUp) {
    kxcfg.junction_http_timeout = 1;
    JunctionConfig config;
    ASSERT_EQ(0ul, config.initialize("/jct"));
    // A status line, then one header byte at a time, never finishing: no
    // read ever waits long enough to time out.
    BackEnd backEnd([](const std::string&, int fd, const std::atomic<bool>& stopping) {
        if (!jctremote_test::sendAll(fd, "HTTP/1.1 200 OK\r\nx-slow: ")) return false;
        while (!stopping) {
            if (!jctremote_test::sendAll(fd, "a")) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    });
    auto server = jctremote_test::tcpServer(&config, backEnd.port());
    server->startMonitor();
    ASSERT_TRUE(eventually([&] { return stateOf(*server).activeRequests == 1; }));
    server->stopMonitor();
    EXPECT_FALSE(server->monitorRunning());
    const JunctionServerState state = stateOf(*server);
    EXPECT_EQ(0, state.activeRequests);
    EXPECT_EQ(HEALTH_UNKNOWN, state.health);
    // The server's lock is free for readers and writers alike.
    tarv_jct_server_s_t record{};
    EXPECT_EQ(0ul, server->convert(&record));
    EXPECT_EQ(0u, record.active_requests);
    EXPECT_EQ(1u, record.total_requests);
    std::free(record.host);
    std::free(record.query_contents_url);
    // The cut connection was not pooled.
    EXPECT_EQ(0u, server->pool()->idleCount());
}

}  // namespace
