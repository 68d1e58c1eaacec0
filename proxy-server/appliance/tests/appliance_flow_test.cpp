// Flow and response-time data in one process: totals per junction and
// user-agent class written on command and at the end of an interval, the
// user-agent classes, response-time averages, and the configurations that
// stop the start. The statistics adapter is ours over SQLite.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "appliance/FlowDataRecord.h"
#include "appliance/KXFlowData.h"
#include "appliance/kxmodule.h"
#include "http/http_request.h"
#include "kvtest/msg_capture.h"
#include "kvtest/sqlite_query.h"
#include "server/config/kx_config.h"
#include "tarnel/tarnel_cmd.h"
#include "wcf_msgs.h"
#include "wwa_msgs.h"

namespace {

using kvtest::sqlite;

// Polls every 50 ms, because the data is written by other threads. The condition is run many
// times, so it must bear repetition. The last call after the deadline still counts a result that
// came true during the final sleep.
template <typename Condition>
bool eventually(Condition condition, int seconds = 30) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

// KV_TEST_BINARY_DIR must be set, since a std::string cannot be built from a null pointer. The
// variants used here are "full" and "incomplete".
std::string adapter(const std::string& variant) {
    return std::string(std::getenv("KV_TEST_BINARY_DIR")) + "/proxy-server/qpxstats/" + variant + "/libqpxstats.so";
}

// Gives each test its own directory for the configuration, the database and the command sockets.
// The adapter goes to the installation root instead, which the tests share, so a test has an
// adapter only if it calls useAdapter().
class FlowData : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes before KV_INSTALL_ROOT is read below, because the capture gives the process its
        // private installation root.
        capture_ = &kvtest::MessageCapture::get();
        if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs sqlite3";
        char tmpl[] = "/tmp/kvflowXXXXXX";
        dir_ = mkdtemp(tmpl);
        lib_ = std::string(std::getenv("KV_INSTALL_ROOT")) + "/opt/kvweb/lib";
        std::filesystem::create_directories(lib_);
    }
    void TearDown() override {
        // The shutdown goes first, so that nothing is still writing to the database when its
        // directory is removed. It has to bear a flow_ that was never initialized and one that a
        // test has already shut down.
        flow_.shutdown();
        // The socket directory belongs to the process and not to a context, so it is reset before
        // the directory it may name is gone.
        TarnelCmdSetDirectory(nullptr);
        std::error_code ignored;
        std::filesystem::remove(lib_ + "/libqpxstats.so", ignored);
        std::filesystem::remove_all(dir_, ignored);
    }
    void useAdapter(const std::string& variant) {
        // Must run before initialize(), which fails with QNFWA2083E when there is no library in
        // lib_.
        std::filesystem::copy_file(adapter(variant), lib_ + "/libqpxstats.so",
                                   std::filesystem::copy_options::overwrite_existing);
    }
    // Each call overwrites the same vortaned.conf, so a path from an earlier call shows the newest
    // content. The temporary stream is closed at the end of its statement, so the file is complete
    // when the path is returned. Empty agents leave out the whole [user-agents] stanza, not just
    // its entries.
    std::string config(const std::string& flow, const std::string& agents = "browser = *mozilla*\nother = *\n") {
        const std::string path = dir_ + "/vortaned.conf";
        std::ofstream(path) << "[server]\ncommand-socket-directory = " << dir_ << "\n[flow-data]\n"
                            << flow << "\n" << (agents.empty() ? "" : "[user-agents]\n" + agents);
        return path;
    }
    // The first number is the length of a counting interval in seconds, the second how often
    // queued data is made into a batch. So enabled(60) counts per minute with a queue interval of
    // 1.
    std::string enabled(int interval, int queue = 1) const {
        return "flow-data-enabled = yes\nflow-data-db-path = " + db() +
               "\nflow-data-db-interval = " + std::to_string(interval) +
               "\nflow-data-db-timeout = 5\nflow-data-queue-interval = " + std::to_string(queue);
    }
    std::string db() const { return dir_ + "/flow.db"; }
    // Sends the number as the four raw bytes of a uint32_t, hence the expected result 4. A failed
    // ASSERT_EQ leaves only this helper, and the calling test goes on.
    void command(uint32_t number) {
        TarnelCmdContext_t client{};
        ASSERT_EQ(TarnelCmdInitEx("flow-test-client", 0, &client), 0);
        EXPECT_EQ(TarnelCmdSendEx(&client, &number, sizeof number, flow_.channelName().c_str()), 4);
        TarnelCmdFiniEx(&client);
    }
    kvtest::MessageCapture* capture_ = nullptr;
    std::string dir_;
    std::string lib_;
    KXFlowData flow_;
};

TEST_F(FlowData, ACommandWritesTheTotalsSoFarAndTheyKeepCounting) {
    useAdapter("full");
    // A long queue interval: only the command makes a batch.
    ASSERT_EQ(flow_.initialize("vortaned-test", config(enabled(3600, 3600)).c_str()), 0u);
    ASSERT_TRUE(flow_.enabled());
    EXPECT_EQ(flow_.channelName(), "vortaned-test-flowdata");
    // One time is taken for all records, so they fall into the same interval even if the hour
    // changes while the test runs.
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    flow_.queueFlow("/app", "browser", now);
    flow_.queueFlow("/app", "browser", now);
    flow_.queueFlow("/app", "other", now);
    flow_.queueFlow("/shop", "other", now);
    flow_.queueRspTime("/app", 10);
    flow_.queueRspTime("/app", 30);
    // 7 here and 1 further down both cause a write of the totals.
    command(7);
    const std::string sql = "SELECT junction, user_agent, count FROM flow_data ORDER BY junction, user_agent";
    EXPECT_TRUE(eventually([&] { return sqlite(db(), sql) == "/app|browser|2\n/app|other|1\n/shop|other|1\n"; }))
        << sqlite(db(), sql);
    // The response times are a batch of their own, written after the
    // flows; a read that meets the writer's lock sees nothing, so each
    // look is repeated.
    EXPECT_TRUE(eventually([&] {
        return sqlite(db(), "SELECT junction, count, total_ms FROM rsp_times") == "/app|2.0|40.0\n";
    })) << sqlite(db(), "SELECT junction, count, total_ms FROM rsp_times");
    EXPECT_TRUE(eventually([&] {
        // The interval starts at the last multiple of its length: a time of 7265 with 3600 seconds
        // gives 7265 - 65 = 7200. DISTINCT folds the three rows into one value, as they share that
        // start.
        return std::atoll(sqlite(db(), "SELECT DISTINCT interval_start FROM flow_data").c_str()) == now - now % 3600;
    }));
    // Not reset by the command.
    flow_.queueFlow("/app", "browser", now);
    // The two earlier requests and the new one make 3. The answer must be exactly one line, so the
    // second write has to replace the row and not add another.
    command(1);
    EXPECT_TRUE(eventually([&] {
        return sqlite(db(), "SELECT count FROM flow_data WHERE junction='/app' AND user_agent='browser'") == "3\n";
    }));
    EXPECT_TRUE(eventually([&] { return std::atoll(sqlite(db(), "SELECT COUNT(*) FROM commits").c_str()) > 0; }));
    // A datagram that is no number is no command; 99 ends the listener.
    TarnelCmdContext_t client{};
    ASSERT_EQ(TarnelCmdInitEx("flow-test-client", 0, &client), 0);
    // The send succeeds with its 2 bytes even though the receiver takes no command from them. The
    // channel must still accept the 99 that follows.
    EXPECT_EQ(TarnelCmdSendEx(&client, "xy", 2, flow_.channelName().c_str()), 2);
    TarnelCmdFiniEx(&client);
    command(99);
    // The listener has already been ended by the 99, and the shutdown has to cope with that.
    flow_.shutdown();
}

TEST_F(FlowData, TheFirstRequestOfALaterIntervalWritesTheOneBefore) {
    useAdapter("full");
    ASSERT_EQ(flow_.initialize("vortaned-test", config(enabled(60, 1)).c_str()), 0u);
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    // The start of the current minute. With now = 130 it is 120, and the third record below has
    // the time 185, which lies in the interval from 180. Intervals follow the time handed to
    // queueFlow(), so the test need not wait for the next minute.
    const int64_t first = now - now % 60;
    flow_.queueFlow("/app", "browser", now);
    flow_.queueFlow("/app", "other", now);
    flow_.queueFlow("/app", "browser", first + 60 + 5);
    // Starts are read relative to the first interval, so the expected text is the same whenever
    // the test runs.
    const std::string sql = "SELECT interval_start - " + std::to_string(first) +
                            ", user_agent, count FROM flow_data ORDER BY interval_start, user_agent";
    EXPECT_TRUE(eventually([&] { return sqlite(db(), sql) == "0|browser|1\n0|other|1\n"; })) << sqlite(db(), sql);
    // The new interval counts from nothing.
    command(7);
    // The open interval is written only by the command. Its browser count is 1 and not 2, and the
    // rows of the interval before stay as they were.
    EXPECT_TRUE(eventually([&] { return sqlite(db(), sql) == "0|browser|1\n0|other|1\n60|browser|1\n"; }))
        << sqlite(db(), sql);
}

TEST_F(FlowData, UserAgentsAreClassifiedByTheConfiguredPatterns) {
    // The classes the server's configuration table holds.
    config_stanza_entry_t entries[] = {
        {const_cast<char*>("browser"), const_cast<char*>("*mozilla*"), 7, 9},
        {const_cast<char*>("tool"), const_cast<char*>("curl*"), 4, 5},
    };
    // kxcfg is shared by the whole process, so the old stanza is kept and put back at the end. The
    // table points into the local entries and must not outlive this test. The numbers in an entry
    // are the lengths of its two strings, such as 7 for "browser" and 9 for "*mozilla*".
    const kvlist_s_t saved = kxcfg.user_agents_stanza;
    kxcfg.user_agents_stanza = {nullptr, 2, entries, entries + 2};
    struct Case {
        const char* agent;  // null: no header
        const char* label;
    };
    // "CURL/8.1" fits "curl*", so case does not matter. An agent that fits no pattern of the table
    // is "Unknown", while an empty or absent header gets the default class.
    const Case cases[] = {
        {"Mozilla/5.0 (X11; Linux)", "browser"},
        {"curl/8.1", "tool"},
        {"CURL/8.1", "tool"},
        {"Wget/1.21", "Unknown"},
        {"", "other"},
        {nullptr, "other"},
    };
    // The default class is the one whose pattern is "*" in the file read at start.
    KXFlowData labelled;
    useAdapter("full");
    // This file has no browser class, so the label "browser" can come only from the table in
    // kxcfg.
    ASSERT_EQ(labelled.initialize("vortaned-labels", config(enabled(60), "tool = curl*\nother = *\n").c_str()), 0u);
    for (const Case& c : cases) {
        HTTPRequest request;
        if (c.agent != nullptr) request.headers.put("user-agent", c.agent);
        std::string label;
        labelled.getUserAgentLabel(&request, &label);
        EXPECT_EQ(label, c.label) << (c.agent != nullptr ? c.agent : "(none)");
    }
    labelled.shutdown();
    kxcfg.user_agents_stanza = saved;
}

TEST_F(FlowData, ConfigurationsThatStopTheStart) {
    struct Case {
        const char* name;
        std::string flow;
        std::string agents;
        unsigned long status;
        unsigned long logged;
    };
    // The first three cases return the same status, and only the logged code tells the causes
    // apart. They fail on their settings although the adapter is absent too; the fourth has valid
    // settings and fails for the adapter.
    const std::vector<Case> cases = {
        {"no user-agent classes", enabled(60), "", QNFCF0528W, QNFCF0533E},
        {"an interval of 0", enabled(0), "other = *\n", QNFCF0528W, QNFWA2023E},
        {"a negative interval", enabled(-5), "other = *\n", QNFCF0528W, QNFWA2023E},
        {"no adapter", enabled(60), "other = *\n", QNFWA2083E, QNFWA2085E},
    };
    for (const Case& c : cases) {
        // Without this, a code logged by the case before could satisfy the search below.
        capture_->clear();
        KXFlowData flow;
        EXPECT_EQ(flow.initialize("vortaned-test", config(c.flow, c.agents).c_str()), c.status) << c.name;
        EXPECT_FALSE(flow.enabled()) << c.name;
        bool found = false;
        for (unsigned long code : capture_->codes()) found = found || code == c.logged;
        EXPECT_TRUE(found) << c.name;
    }
    // Has to come after the loop, whose last case needs lib_ to hold no adapter.
    useAdapter("incomplete");
    capture_->clear();
    KXFlowData flow;
    EXPECT_EQ(flow.initialize("vortaned-test", config(enabled(60), "other = *\n").c_str()), QNFWA2084E);
    EXPECT_NE(capture_->textOf(QNFWA2086E).find("endCommit"), std::string::npos);
    // Off: nothing is started and the hooks do nothing.
    KXFlowData off;
    EXPECT_EQ(off.initialize("vortaned-test", config("flow-data-enabled = no").c_str()), 0u);
    EXPECT_FALSE(off.enabled());
    // The null arguments are fine only because a disabled instance returns before it looks at
    // them.
    off.addToQueue(nullptr, nullptr, nullptr);
}

TEST(FlowDataRecords, AMillionResponseTimesLeaveTheirAverage) {
    FlowDataRspTimeRecord record("/app");
    // Half a million times 1 and half a million times 3 make 2,000,000, or 2.0 on average. The
    // millionth value moves the average to the list and sets count and total back to 0. The sums
    // are whole numbers that a double holds exactly, so comparing with == is sound.
    for (int i = 0; i < 1000000; ++i) record.add(i % 2 == 0 ? 1.0 : 3.0);
    EXPECT_EQ(record.averages, std::vector<double>{2.0});
    EXPECT_EQ(record.count, 0.0);
    EXPECT_EQ(record.total, 0.0);
    record.add(7);
    const qpx_rsptime_record_t view = record.view();
    EXPECT_EQ(view.count, 1.0);
    EXPECT_EQ(view.totalMillis, 7.0);
    EXPECT_EQ(view.averageCount, 1u);
    EXPECT_STREQ(view.junction, "/app");
}

TEST(FlowDataRecords, ElapsedTimesAreWholeMilliseconds) {
    struct Case {
        timeval later, earlier;
        long ms;
    };
    // The second case borrows from the seconds: 1,000,000 - 999,000 = 1000 microseconds, or 1 ms.
    // The third gives 1,100,100 microseconds, and the odd 100 are dropped.
    const Case cases[] = {
        {{10, 500000}, {10, 0}, 500},
        {{11, 0}, {10, 999000}, 1},
        {{12, 100}, {10, 900000}, 1100},
        {{10, 0}, {10, 0}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(KXFlowData::timeval_subtract(c.later, c.earlier), c.ms);
}

TEST(LogFileNames, TheServerNameGoesBeforeTheExtension) {
    struct Case {
        const char* base;
        const char* server;
        const char* name;
    };
    // Only a dot inside the file name counts, not the one in "kv.d". A name without an extension
    // gets ".log" as well, and a name that starts with its only dot is left unchanged.
    const Case cases[] = {
        {"log/config_data.log", "S", "log/config_data__S.log"},
        {"/var/kv.d/log/config_data.log", "S", "/var/kv.d/log/config_data__S.log"},
        {"config", "S", "config__S.log"},
        {".hidden", "S", ".hidden"},
        {"dir/.hidden", "S", "dir/.hidden"},
    };
    for (const Case& c : cases) {
        std::string base = c.base;
        // The function takes a writable char*, hence the copy in base. The result is the caller's
        // and is released with free().
        char* name = config_log_file_name(base.data(), c.server);
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, c.name) << c.base;
        free(name);
    }
}

}  // namespace
