// The health bookkeeping of back-end servers: every exchange's outcome (a
// real back end's answer judged by the response-code rules, a failure to
// reach it) sets the health, with the lost-contact and regained-contact
// warnings; an exchange left through an exception gives back its count and
// leaves the health; malformed rules refuse the build.
#include <atomic>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "http/http_request.h"
#include "http/http_response.h"
#include "jctremote_support.h"
#include "junctions/JunctionConfig.h"
#include "junctions/remote/JunctionServer.h"
#include "junctions/remote/TCPJunctionServer.h"
#include "kvtest/msg_capture.h"
#include "server/config/kx_config.h"
#include "wad_msgs.h"
#include "wcf_msgs.h"
#include "wwa_msgs.h"

namespace {

using jctremote_test::answer;
using jctremote_test::BackEnd;
using jctremote_test::ConfigFile;
using jctremote_test::makeRequest;
using jctremote_test::readAndClose;

// A configuration whose junction "/jct" has these response-code rules.
std::string rulesConfig(const char* rules) {
    return std::string("[junction:/jct]\nresponse-code-rules = ") + rules + "\n";
}

int32_t healthOf(JunctionServer& server) {
    JunctionServerState state{};
    server.getState(&state);
    return state.health;
}

class JctRemoteServerHealth : public ::testing::Test {
  protected:
    void SetUp() override {
        kx_config_reset();
        kxcfg.junction_http_timeout = 30;
    }
    void TearDown() override { kx_config_reset(); }
};

TEST_F(JctRemoteServerHealth, OutcomesOfRealExchangesSetTheHealth) {
    struct Case {
        const char* name;
        const char* rules;      // "" for none
        std::string later;      // what the back end answers after a first 200
        unsigned long status;   // of the second exchange
        uint32_t code;          // the response status that reaches the caller
        int32_t health;
        bool lostContact;
    } cases[] = {
        {"503 is not responding", "", answer(503, "busy"), QNFWA1222E, 503, HEALTH_NOT_RUNNING,
         true},
        {"rule -5?? marks a 500 down, the 500 still reaches the caller", "+2?? +3?? -5??",
         answer(500, "oops"), 0, 500, HEALTH_NOT_RUNNING, true},
        {"no rule matches: good", "-5??", answer(404, "nope"), 0, 404, HEALTH_RUNNING, false},
        {"without rules every status is good", "", answer(500, "oops"), 0, 500, HEALTH_RUNNING,
         false},
        {"no status line: running but not HTTP", "", "SOMETHING ELSE\r\n\r\n", QNFWA1083E, 0,
         HEALTH_NOT_HTTP, false},
        // As a server being killed does with the connections in its queue.
        {"new connection closed without a byte: down", "", "", QNFWA1083E, 0, HEALTH_NOT_RUNNING,
         true},
        // The parser refuses a status above 999 on its own, before any rule.
        {"four-digit status", "+2??", "HTTP/1.1 1001 X\r\ncontent-length: 0\r\n\r\n", QNFWA1082E,
         0, HEALTH_NOT_HTTP, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigFile file(rulesConfig(c.rules));
        JunctionConfig config;
        ASSERT_EQ(0ul, config.initialize("/jct"));
        auto requests = std::make_shared<std::atomic<int>>(0);
        const std::string later = c.later;
        BackEnd backEnd([requests, later](const std::string&, int fd, const std::atomic<bool>&) {
            if (++*requests == 1) return jctremote_test::sendAll(fd, answer(200, "fine"));
            jctremote_test::sendAll(fd, later);
            return false;
        });
        auto server = jctremote_test::tcpServer(&config, backEnd.port());
        EXPECT_EQ(HEALTH_UNKNOWN, healthOf(*server));

        auto first = makeRequest("GET /a HTTP/1.1\r\nhost: x\r\n\r\n");
        HTTPResponse response(0);
        ASSERT_EQ(0ul, server->dispatchRequest(first.get(), &response));
        readAndClose(&response);
        ASSERT_EQ(HEALTH_RUNNING, healthOf(*server));

        kvtest::MessageCapture& capture = kvtest::MessageCapture::get();
        auto second = makeRequest("GET /b HTTP/1.1\r\nhost: x\r\n\r\n");
        EXPECT_EQ(c.status, server->dispatchRequest(second.get(), &response));
        EXPECT_EQ(c.code, response.statusCode);
        response.body.clear();
        EXPECT_EQ(c.health, healthOf(*server));
        const std::string lost = capture.textOf(QNFWA2025W);
        if (c.lostContact) {
            EXPECT_NE(std::string::npos, lost.find("lost contact with junction server: 127.0.0.1"))
                << lost;
        } else {
            EXPECT_EQ("", lost);
        }
        JunctionServerState state{};
        server->getState(&state);
        EXPECT_EQ(0, state.activeRequests);
        EXPECT_EQ(2, server->totalRequests());
    }
}

TEST_F(JctRemoteServerHealth, AServerThatWasDownAnswersAgainAndIsRegained) {
    JunctionConfig config;
    ASSERT_EQ(0ul, config.initialize("/jct"));
    auto requests = std::make_shared<std::atomic<int>>(0);
    BackEnd backEnd([requests](const std::string&, int fd, const std::atomic<bool>&) {
        return jctremote_test::sendAll(fd, answer(++*requests == 1 ? 503 : 200, "x"));
    });
    auto server = jctremote_test::tcpServer(&config, backEnd.port());
    kvtest::MessageCapture& capture = kvtest::MessageCapture::get();
    HTTPResponse response(0);
    auto first = makeRequest("GET / HTTP/1.1\r\nhost: x\r\n\r\n");
    EXPECT_EQ(static_cast<unsigned long>(QNFWA1222E), server->dispatchRequest(first.get(), &response));
    response.body.clear();
    EXPECT_EQ(HEALTH_NOT_RUNNING, healthOf(*server));
    // It was never known to run: nothing was lost.
    EXPECT_EQ("", capture.textOf(QNFWA2025W));

    auto second = makeRequest("GET / HTTP/1.1\r\nhost: x\r\n\r\n");
    EXPECT_EQ(0ul, server->dispatchRequest(second.get(), &response));
    readAndClose(&response);
    EXPECT_EQ(HEALTH_RUNNING, healthOf(*server));
    EXPECT_NE(std::string::npos,
              capture.textOf(QNFWA2026W).find("regained contact with junction server: 127.0.0.1"));
}

// A pooled connection that was open when the request went out and that
// the back end then closes unanswered (one it had closed while idle is
// left out before anything is sent) shows the server down as a new one
// does: the request is not sent to it again, the other pooled connections
// (as old) are dropped too, and the next request opens a new connection.
TEST_F(JctRemoteServerHealth, PooledConnectionClosedUnansweredMarksTheServerDown) {
    struct Case {
        const char* name;
        const char* request;
        bool persistentFailover;
        uint8_t deliveryUncertain;
    } cases[] = {
        {"a POST is never sent twice", "POST /form HTTP/1.1\r\nhost: x\r\ncontent-length: 0\r\n\r\n",
         true, 1},
        {"a GET without persistent-failover-on-read", "GET /b HTTP/1.1\r\nhost: x\r\n\r\n", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kxcfg.junction_persistent_failover_on_read = c.persistentFailover ? 1 : 0;
        JunctionConfig config;
        ASSERT_EQ(0ul, config.initialize("/jct"));
        // The first two requests are answered (one connection each), every
        // later one meets a close.
        auto requests = std::make_shared<std::atomic<int>>(0);
        BackEnd backEnd([requests](const std::string&, int fd, const std::atomic<bool>&) {
            return ++*requests <= 2 && jctremote_test::sendAll(fd, answer(200, "fine"));
        });
        auto server = jctremote_test::tcpServer(&config, backEnd.port());
        server->pool()->setLimits(4, 3600);
        // Two connections pooled: the second request is sent while the
        // first one's answer is still unread.
        auto first = makeRequest("GET /1 HTTP/1.1\r\nhost: x\r\n\r\n");
        auto second = makeRequest("GET /2 HTTP/1.1\r\nhost: x\r\n\r\n");
        HTTPResponse one(0);
        HTTPResponse two(0);
        ASSERT_EQ(0ul, server->dispatchRequest(first.get(), &one));
        ASSERT_EQ(0ul, server->dispatchRequest(second.get(), &two));
        readAndClose(&one);
        readAndClose(&two);
        ASSERT_EQ(2u, server->pool()->idleCount());
        ASSERT_EQ(HEALTH_RUNNING, healthOf(*server));

        kvtest::MessageCapture& capture = kvtest::MessageCapture::get();
        auto dropped = makeRequest(c.request);
        HTTPResponse response(0);
        EXPECT_EQ(static_cast<unsigned long>(QNFWA1083E), server->dispatchRequest(dropped.get(), &response));
        response.body.clear();
        EXPECT_EQ(HEALTH_NOT_RUNNING, healthOf(*server));
        EXPECT_NE(std::string::npos, capture.textOf(QNFWA2025W).find("lost contact"));
        EXPECT_EQ(c.deliveryUncertain, dropped->deliveryUncertain);
        EXPECT_EQ(0u, server->pool()->idleCount());
        EXPECT_EQ(2, backEnd.connections());

        // The next request learns on a new connection how the server is.
        auto next = makeRequest("GET /3 HTTP/1.1\r\nhost: x\r\n\r\n");
        EXPECT_EQ(static_cast<unsigned long>(QNFWA1083E), server->dispatchRequest(next.get(), &response));
        response.body.clear();
        EXPECT_EQ(3, backEnd.connections());
        EXPECT_EQ(HEALTH_NOT_RUNNING, healthOf(*server));
    }
}

// A server kind whose exchange is whatever the test says, for outcomes no
// real back end can produce through the parser (a status above 1000) and
// for an exchange that throws.
class ScriptedServer : public JunctionServer {
  public:
    explicit ScriptedServer(const kv_uuid_t& uuid) : JunctionServer(uuid) {}
    uint32_t getType() const override { return JCT_TYPE_TCP; }
    const std::string& getFQHostName() const override { return host_; }
    std::string getVirtualHostName(HTTPRequest*) const override { return host_; }
    const std::string& getVirtualHost() const override { return host_; }
    void getURLInfo(std::string* scheme, uint16_t* port) const override {
        *scheme = "http";
        *port = 80;
    }
    unsigned long doConvert(tarv_jct_server_s_t*) override { return 0; }
    unsigned long doDispatchRequest(HTTPRequest*, HTTPResponse* response) override {
        JunctionServerState state{};
        getState(&state);
        activeDuring = state.activeRequests;
        if (throwIt) throw std::runtime_error("exchange failed");
        response->statusCode = code;
        return status;
    }
    unsigned long status = 0;
    uint32_t code = 200;
    bool throwIt = false;
    int32_t activeDuring = -1;

  private:
    std::string host_ = "scripted.example";
};

TEST_F(JctRemoteServerHealth, StatusTableOfTheExchange) {
    struct Case {
        const char* name;
        const char* rules;
        int32_t before;  // HEALTH_RUNNING or HEALTH_NOT_RUNNING, set by a first exchange
        unsigned long status;
        uint32_t code;
        unsigned long result;
        int32_t after;
    } cases[] = {
        {"status above 1000 with rules keeps a running server", "+2??", HEALTH_RUNNING, 0, 1001,
         QNFWA1082E, HEALTH_RUNNING},
        {"status above 1000 with rules keeps a down server", "+2??", HEALTH_NOT_RUNNING, 0, 1001,
         QNFWA1082E, HEALTH_NOT_RUNNING},
        {"status above 1000 without rules is good", "", HEALTH_NOT_RUNNING, 0, 1001, 0,
         HEALTH_RUNNING},
        {"short body says nothing about the server", "", HEALTH_NOT_RUNNING, QNFWA1085E, 200,
         QNFWA1085E, HEALTH_NOT_RUNNING},
        {"client went away says nothing about the server", "", HEALTH_RUNNING, QNFWA1972E, 200,
         QNFWA1972E, HEALTH_RUNNING},
        {"not responding", "", HEALTH_RUNNING, QNFWA1222E, 0, QNFWA1222E, HEALTH_NOT_RUNNING},
        {"any other failure", "", HEALTH_RUNNING, QNFWA1217E, 0, QNFWA1217E, HEALTH_NOT_HTTP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigFile file(rulesConfig(c.rules));
        JunctionConfig config;
        ASSERT_EQ(0ul, config.initialize("/jct"));
        tarv_jct_server_s_t record = jctremote_test::serverRecord(JCT_TYPE_TCP, "h", 80);
        ScriptedServer server(record.uuid);
        ASSERT_EQ(0ul, server.buildFrom("/jct", &record, &config));
        HTTPRequest request;
        HTTPResponse response(0);
        server.status = c.before == HEALTH_RUNNING ? 0 : QNFWA1222E;
        server.dispatchRequest(&request, &response);
        ASSERT_EQ(c.before, healthOf(server));

        server.status = c.status;
        server.code = c.code;
        // A mark that an exchange with another server left on the request
        // (fail-over sends the same request on) is not this exchange's.
        request.connectionDropped = HTTPRequest::DROPPED_NEW;
        EXPECT_EQ(c.result, server.dispatchRequest(&request, &response));
        EXPECT_EQ(c.after, healthOf(server));
        EXPECT_EQ(1, server.activeDuring);
    }
}

TEST_F(JctRemoteServerHealth, AnExchangeLeftByAnExceptionGivesEverythingBack) {
    tarv_jct_server_s_t record = jctremote_test::serverRecord(JCT_TYPE_TCP, "h", 80);
    ScriptedServer server(record.uuid);
    JunctionConfig config;
    ASSERT_EQ(0ul, config.initialize("/jct"));
    ASSERT_EQ(0ul, server.buildFrom("/jct", &record, &config));
    HTTPRequest request;
    HTTPResponse response(0);
    ASSERT_EQ(0ul, server.dispatchRequest(&request, &response));
    server.throwIt = true;
    EXPECT_THROW(server.dispatchRequest(&request, &response), std::runtime_error);
    JunctionServerState state{};
    server.getState(&state);
    EXPECT_EQ(0, state.activeRequests);
    EXPECT_EQ(HEALTH_RUNNING, state.health);
    // The read lock was released: the monitor (write lock) can start and stop.
    server.startMonitor();
    server.stopMonitor();
    EXPECT_FALSE(server.monitorRunning());
}

TEST_F(JctRemoteServerHealth, MalformedRulesRefuseTheBuild) {
    struct Case {
        const char* rules;
        bool good;
    } cases[] = {
        {"+2?? +3?? -5??", true},
        {"  -5??\t+[23]??  ", true},
        {"2??", false},          // no sign
        {"+2?? -", false},       // a sign alone
        {"+2?? *5?? -4??", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rules);
        ConfigFile file(rulesConfig(c.rules));
        JunctionConfig config;
        ASSERT_EQ(0ul, config.initialize("/jct"));
        kvtest::MessageCapture& capture = kvtest::MessageCapture::get();
        tarv_jct_server_s_t record = jctremote_test::serverRecord(JCT_TYPE_TCP, "127.0.0.1", 80);
        TCPJunctionServer server(record.uuid);
        const unsigned long status = server.buildFrom("/jct", &record, &config);
        if (c.good) {
            EXPECT_EQ(0ul, status);
            EXPECT_EQ("", capture.textOf(QNFAD0412E));
        } else {
            EXPECT_EQ(static_cast<unsigned long>(QNFCF0528W), status);
            const std::string text = capture.textOf(QNFAD0412E);
            EXPECT_NE(std::string::npos, text.find("junction")) << text;
            EXPECT_NE(std::string::npos, text.find(std::string("response-code-rules = ") + c.rules))
                << text;
        }
    }
}

TEST_F(JctRemoteServerHealth, OperationalModeAndThrottleTime) {
    tarv_jct_server_s_t record = jctremote_test::serverRecord(JCT_TYPE_TCP, "127.0.0.1", 80);
    record.server_op = SERVER_OP_THROTTLED;
    record.when_throttled = 1234;
    TCPJunctionServer server(record.uuid);
    JunctionConfig config;
    ASSERT_EQ(0ul, config.initialize("/jct"));
    ASSERT_EQ(0ul, server.buildFrom("/jct", &record, &config));
    JunctionServerState state{};
    server.getState(&state);
    EXPECT_EQ(SERVER_OP_THROTTLED, state.op);
    EXPECT_EQ(1234, state.throttleTime);

    server.setServerOp(SERVER_OP_ONLINE);
    server.getState(&state);
    EXPECT_EQ(SERVER_OP_ONLINE, state.op);
    EXPECT_EQ(0, state.throttleTime);

    const int64_t before = ::time(nullptr);
    server.setServerOp(SERVER_OP_THROTTLED);
    const int64_t after = ::time(nullptr);
    server.getState(&state);
    EXPECT_EQ(SERVER_OP_THROTTLED, state.op);
    EXPECT_GE(state.throttleTime, before);
    EXPECT_LE(state.throttleTime, after);

    server.setServerOp(SERVER_OP_OFFLINE);
    server.getState(&state);
    EXPECT_EQ(SERVER_OP_OFFLINE, state.op);
    EXPECT_EQ(0, state.throttleTime);
}

TEST_F(JctRemoteServerHealth, ARecordOfAnotherKindIsRefused) {
    tarv_jct_server_s_t record = jctremote_test::serverRecord(JCT_TYPE_SSL, "127.0.0.1", 443);
    TCPJunctionServer server(record.uuid);
    JunctionConfig config;
    ASSERT_EQ(0ul, config.initialize("/jct"));
    EXPECT_EQ(static_cast<unsigned long>(QNFWA1207E), server.buildFrom("/jct", &record, &config));
}

}  // namespace

namespace {

// Many requests meeting one outage at the same time: the loss of contact is
// logged once, and its end once, not once per request.
TEST_F(JctRemoteServerHealth, AnOutageIsLoggedOncePerChange) {
    JunctionConfig config;
    ASSERT_EQ(0ul, config.initialize("/jct"));
    auto failing = std::make_shared<std::atomic<bool>>(false);
    BackEnd backEnd([failing](const std::string&, int fd, const std::atomic<bool>&) {
        return jctremote_test::sendAll(fd, answer(*failing ? 503 : 200, "x"));
    });
    auto server = jctremote_test::tcpServer(&config, backEnd.port());
    kvtest::MessageCapture& capture = kvtest::MessageCapture::get();
    auto once = [&] {
        HTTPResponse response(0);
        auto request = makeRequest("GET / HTTP/1.1\r\nhost: x\r\n\r\n");
        const unsigned long status = server->dispatchRequest(request.get(), &response);
        if (status == 0) readAndClose(&response);
        response.body.clear();
    };
    auto occurrences = [&](unsigned long code) {
        int n = 0;
        for (unsigned long c : capture.codes()) n += c == code ? 1 : 0;
        return n;
    };
    once();
    ASSERT_EQ(HEALTH_RUNNING, healthOf(*server));
    capture.clear();

    *failing = true;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([&] { for (int k = 0; k < 5; ++k) once(); });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(HEALTH_NOT_RUNNING, healthOf(*server));
    EXPECT_EQ(1, occurrences(QNFWA2025W));

    *failing = false;
    threads.clear();
    for (int i = 0; i < 8; ++i) threads.emplace_back([&] { for (int k = 0; k < 5; ++k) once(); });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(HEALTH_RUNNING, healthOf(*server));
    EXPECT_EQ(1, occurrences(QNFWA2025W));
    EXPECT_EQ(1, occurrences(QNFWA2026W));
}

}  // namespace
