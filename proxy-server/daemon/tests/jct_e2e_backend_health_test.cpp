// Back ends that stop answering, through a real vortaned on the shipped
// worker settings: a hanging back end holds no more than its junction's
// share of the workers ([junction] worker-thread-hard-limit), so other
// junctions are served at once and the requests over the share are refused
// at once; and a back end that went down and came back is in rotation again
// after recovery-ping-time, not after the long ping-time.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "jct_e2e_support.h"
#include "raw_connection.h"

namespace {

using daemon_test::RawConnection;
using jct_e2e::Response;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The shipped value of a [junction] key.
int shipped(const std::string& key) {
    std::istringstream in(daemon_test::read_file(daemon_test::env("KV_TEST_BINARY_DIR") + "/etc/vortaned-default.conf"));
    std::string line;
    std::string stanza;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '[') stanza = line;
        if (stanza == "[junction]" && line.rfind(key + " =", 0) == 0) return std::atoi(line.c_str() + key.size() + 2);
    }
    return -1;
}

class BackendHealth : public jct_e2e::JunctionTest {
  protected:
    void SetUp() override {
        JunctionTest::SetUp();
        if (IsSkipped()) return;
        // The shipped pool and shares, not the tests' small pool.
        instance_.set("server", "worker-threads", "50");
        for (const char* key : {"worker-thread-hard-limit", "worker-thread-soft-limit"}) {
            instance_.set("junction", key, std::to_string(shipped(key)));
        }
    }
};

// Sixty requests held by a back end that never answers: the junction's
// share of the fifty workers waits on it, the rest of the sixty get
// "Service Unavailable" at once, and another junction is served at once
// while they are held (not after http-timeout). "At once" is seen as the
// order of events: those answers come while the held requests still wait
// for the back end (their http-timeout is the shipped two minutes).
TEST_F(BackendHealth, HangingBackEndHoldsOnlyItsJunctionsShare) {
    const int hard = shipped("worker-thread-hard-limit");
    ASSERT_GT(hard, 0);
    ASSERT_LT(hard, 100) << "the shipped hard limit lets one junction take every worker";
    const int held = 50 * hard / 100;
    // Pings are answered: the server stays "running" while its requests hang.
    jct_e2e::Backend& hang = addBackend("hang", {"--mode", "hang", "--echo-head"});
    jct_e2e::Backend& other = addBackend("other");
    junction("/hang", jct_e2e::junctionXml("/hang", "tcp", {jct_e2e::server(1, hang.port())}));
    junction("/other", jct_e2e::junctionXml("/other", "tcp", {jct_e2e::server(2, other.port())}));
    ASSERT_TRUE(startDaemon()) << log();

    std::vector<std::unique_ptr<RawConnection>> stuck;
    for (int i = 0; i < 60; ++i) {
        stuck.push_back(std::make_unique<RawConnection>(port()));
        ASSERT_TRUE(stuck.back()->connected());
        stuck.back()->send("GET /hang/x" + std::to_string(i) + " HTTP/1.1\r\nHost: h\r\n\r\n");
    }
    // Those over the share are answered while the others are held.
    int refused = 0;
    const auto stillHeld = [&] {
        int waiting = 0;
        for (auto& c : stuck) {
            c->readUntil("\r\n\r\n", 0.001);
            waiting += c->status() == 0 ? 1 : 0;
        }
        return waiting;
    };
    daemon_test::eventually(
        [&] {
            refused = 0;
            for (auto& c : stuck) {
                c->readUntil("\r\n\r\n", 0.001);
                if (c->status() == 503) ++refused;
            }
            return refused >= 60 - held;
        },
        60);
    EXPECT_EQ(refused, 60 - held);
    for (auto& c : stuck) {
        if (c->status() != 503) continue;
        Response page;
        page.body = c->received();
        EXPECT_TRUE(jct_e2e::pageShows(page, "QNFWA1074E", 0x38cf0432)) << c->received().substr(0, 400);
    }
    // The share counts the requests that wait on the back end: that many
    // reached it, and they are still held.
    EXPECT_TRUE(daemon_test::eventually([&] { return static_cast<int>(hang.requests().size()) >= held; }));
    EXPECT_EQ(stillHeld(), held);

    // Meanwhile the other junction is served, again and again, while the
    // requests of the hanging one are still held.
    for (int i = 0; i < 20; ++i) {
        const Response r = jct_e2e::get(port(), "/other/y" + std::to_string(i));
        EXPECT_EQ(r.status, 200) << r.describe();
    }
    EXPECT_EQ(stillHeld(), held) << "the other junction was served only once the hanging one let go";
    // Nothing more went to the hanging back end than its share.
    size_t sent = 0;
    for (const std::string& line : hang.requests()) sent += line.find(" GET /x") != std::string::npos ? 1 : 0;
    EXPECT_EQ(sent, static_cast<size_t>(held));
}

// A busy junction is not a stuck one: clients keeping more requests in
// flight on one healthy junction than its share of the workers are all
// served (those over the share wait for the place the next answer frees),
// where counting alone would refuse the excess with "Service Unavailable".
TEST_F(BackendHealth, ABusyJunctionThatKeepsAnsweringIsNotRefusedAtItsShare) {
    instance_.set("server", "worker-threads", "10");
    jct_e2e::Backend& app = addBackend("app");
    junction("/app", jct_e2e::junctionXml("/app", "tcp", {jct_e2e::server(1, app.port())}));
    ASSERT_TRUE(startDaemon()) << log();
    ASSERT_EQ(jct_e2e::get(port(), "/app/warm").status, 200) << log();

    std::atomic<int> ok{0};
    std::atomic<int> other{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 24; ++c) {
        clients.emplace_back([&, c] {
            for (int i = 0; i < 20; ++i) {
                const Response r = jct_e2e::get(port(), "/app/c" + std::to_string(c) + "-" + std::to_string(i));
                (r.status == 200 ? ok : other)++;
            }
        });
    }
    for (std::thread& t : clients) t.join();
    EXPECT_EQ(other.load(), 0) << "answers other than 200 of " << ok.load() + other.load();
    EXPECT_EQ(ok.load(), 24 * 20);
}

// After a quiet spell the junction's last answer is old, but it is not
// stuck: a burst of a hundred requests, far beyond its share of the fifty
// workers, is served whole. Those over the share wait for the places the
// first answers free (each answer takes a tenth of a second to come).
TEST_F(BackendHealth, ABurstAfterAQuietSpellIsServedBeyondTheShare) {
    jct_e2e::Backend& app = addBackend("app");
    junction("/app", jct_e2e::junctionXml("/app", "tcp", {jct_e2e::server(1, app.port())}));
    ASSERT_TRUE(startDaemon()) << log();
    ASSERT_EQ(jct_e2e::get(port(), "/app/warm").status, 200) << log();
    std::this_thread::sleep_for(std::chrono::seconds(5));

    constexpr int kBurst = 100;
    std::vector<std::unique_ptr<RawConnection>> burst;
    for (int i = 0; i < kBurst; ++i) {
        burst.push_back(std::make_unique<RawConnection>(port()));
        ASSERT_TRUE(burst.back()->connected());
    }
    for (int i = 0; i < kBurst; ++i) {
        burst[i]->send("GET /app/_delay/100/b" + std::to_string(i) + " HTTP/1.1\r\nHost: h\r\n\r\n");
    }
    int ok = 0;
    for (auto& c : burst) {
        c->readUntil("\r\n\r\n", 60);
        if (c->status() == 200) ++ok;
        else ADD_FAILURE() << c->received().substr(0, 300);
    }
    EXPECT_EQ(ok, kBurst);
    EXPECT_EQ(log().find("QNFWM1493E"), std::string::npos) << log();
}

// With the shipped ping-time (300 s) and recovery-ping-time (10 s): one of
// two servers is killed under load and started again; it is back in
// rotation after the recovery wait, long before the next ping-time ping
// (the wait for it ends well within the 300 s), because the requests that
// found it down started the monitor's recovery wait. The load's first
// request often meets the server while it dies: the connection the dying
// process still took into its queue is reset without an answer, which
// must count as down too (taken for "running but not HTTP", the server
// would sit out of rotation until the next ping-time ping).
TEST_F(BackendHealth, RestartedBackEndIsBackWithinTheRecoveryPingTime) {
    instance_.set("junction", "ping-time", std::to_string(shipped("ping-time")));
    instance_.set("junction", "recovery-ping-time", std::to_string(shipped("recovery-ping-time")));
    ASSERT_EQ(shipped("ping-time"), 300);
    ASSERT_EQ(shipped("recovery-ping-time"), 10);
    jct_e2e::Backend& a = addBackend("a");
    jct_e2e::Backend& b = addBackend("b");
    junction("/lb", jct_e2e::junctionXml("/lb", "tcp", {jct_e2e::server(1, a.port()), jct_e2e::server(2, b.port())}));
    ASSERT_TRUE(startDaemon()) << log();
    const auto gets = [](const jct_e2e::Backend& backend) {
        size_t n = 0;
        for (const std::string& line : backend.requests()) n += line.find(" GET /") != std::string::npos ? 1 : 0;
        return n;
    };
    // Both servers are in rotation.
    ASSERT_TRUE(daemon_test::eventually([&] {
        jct_e2e::get(port(), "/lb/warm");
        return gets(a) > 0 && gets(b) > 0;
    }, 30));

    std::atomic<bool> loading{true};
    std::thread load([&] {
        while (loading) {
            jct_e2e::get(port(), "/lb/load");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    a.stop();
    // Requests meet the dead server and mark it down.
    ASSERT_TRUE(logEventually("QNFWA2025W")) << log();
    const size_t before = gets(a);
    ASSERT_TRUE(a.start()) << a.errors();
    const bool back = daemon_test::eventually([&] { return gets(a) > before; }, 120);
    loading = false;
    load.join();
    EXPECT_TRUE(back) << "not back in rotation within two minutes of its restart" << log();
}

// One of two servers lets a request run past http-timeout, then answers
// again: the time-out takes it out of rotation like a refused connection
// (the lost contact logged once), and the monitor, woken by the request
// that timed out, finds it answering after recovery-ping-time, not after
// the shipped ping-time of 300 s (the wait for it ends well before).
TEST_F(BackendHealth, ABackEndThatTimedOutIsBackWithinTheRecoveryPingTime) {
    constexpr int kRecovery = 3;
    instance_.set("junction", "ping-time", std::to_string(shipped("ping-time")));
    instance_.set("junction", "recovery-ping-time", std::to_string(kRecovery));
    instance_.set("junction", "http-timeout", "2");
    ASSERT_EQ(shipped("ping-time"), 300);
    // Pings are answered throughout: only the one request hangs.
    jct_e2e::Backend& a = addBackend("a", {"--echo-head"});
    jct_e2e::Backend& b = addBackend("b", {"--echo-head"});
    junction("/lb", jct_e2e::junctionXml("/lb", "tcp", {jct_e2e::server(1, a.port()), jct_e2e::server(2, b.port())}));
    ASSERT_TRUE(startDaemon()) << log();
    const auto gets = [](const jct_e2e::Backend& backend, const std::string& path) {
        size_t n = 0;
        for (const std::string& line : backend.requests()) n += line.find(" GET " + path) != std::string::npos ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(daemon_test::eventually([&] {
        jct_e2e::get(port(), "/lb/warm");
        return gets(a, "/warm") > 0 && gets(b, "/warm") > 0;
    }, 30));

    const Response hung = jct_e2e::get(port(), "/lb/_mode/hang/once");
    const auto timedOut = Clock::now();
    EXPECT_NE(hung.status, 200) << hung.describe();
    const bool onA = gets(a, "/_mode/hang/") > 0;
    ASSERT_NE(onA, gets(b, "/_mode/hang/") > 0) << "the request that hung went to exactly one server";
    const jct_e2e::Backend& slow = onA ? a : b;
    EXPECT_TRUE(logEventually("QNFWA2025W")) << log();

    // The other server serves meanwhile; the one that timed out is back in
    // rotation once its recovery ping has found it answering.
    bool back = false;
    for (int i = 0; !back && seconds_since(timedOut) < 120; ++i) {
        const Response r = jct_e2e::get(port(), "/lb/after" + std::to_string(i));
        EXPECT_EQ(r.status, 200) << r.describe();
        back = gets(slow, "/after") > 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(back) << "not back in rotation within two minutes" << log();
    EXPECT_TRUE(logEventually("QNFWA2026W")) << log();
    size_t lost = 0;
    for (size_t at = log().find("QNFWA2025W"); at != std::string::npos; at = log().find("QNFWA2025W", at + 1)) ++lost;
    EXPECT_EQ(lost, 1u) << log();
}

}  // namespace
