// Audit sinks committed to from many threads at once: every line arrives,
// whole and in each thread's own order, and a failed write is reported.
// Also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "held_pipe.h"
#include "kv/kv_audit.h"
#include "kv/kv_log_sink.h"
#include "kv_audit_internal.h"
#include "kvtest/rolled_listing.h"
#include "kvtest/serving_stall.h"

namespace {

class AuditThreads : public testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/kvaudit_threads_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
        setenv("KV_AUDIT_DIR", templ, 1);
    }
    void TearDown() override { (void)!std::system(("rm -rf '" + dir_ + "'").c_str()); }
    std::string dir_;
};

TEST_F(AuditThreads, EveryLineArrivesWholeInItsThreadsOrder) {
    unsigned long status = 1;
    kv_audit_sink_t* sink = DVAuditAttachSink2("threads.test", 0, 0, "UTF8", "inst", &status);
    ASSERT_NE(sink, nullptr);
    constexpr int kThreads = 12, kEach = 1500;
    // Values long enough that a torn line could not pass for a whole one.
    const std::string padding(300, 'p');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                unsigned long rc = 1;
                kv_audit_event_t* event = DVAuditEventStart(sink, 109, 0, &rc);
                ASSERT_NE(event, nullptr);
                DVAuditEventSetNameVal(event, "thread", t, &rc);
                DVAuditEventSetNameVal(event, "n", i, &rc);
                DVAuditEventSetNameValue(event, "padding", padding.c_str(), &rc);
                KVLogEventCommit(event, 0, &rc);
                EXPECT_EQ(rc, 0u);
            }
        });
    for (std::thread& t : threads) t.join();
    // Every commit has returned, so every line is in the file now, or in
    // the files it rolled to on the way, oldest first.
    std::stringstream in;
    for (const std::string& line :
         kvtest::rolledAndLiveLines(kvtest::rolledListing(dir_, "threads.test.log"), dir_ + "/threads.test.log"))
        in << line << '\n';
    const std::regex whole("^\\{\"time\":\"[^\"]+\",\"sink\":\"threads\\.test\",.*\"data\":\\{\"thread\":\"([0-9]+)\","
                           "\"n\":\"([0-9]+)\",\"padding\":\"p{300}\"\\}\\}$");
    std::map<int, int> next;
    int lines = 0;
    for (std::string line; std::getline(in, line); ++lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, whole)) << "line " << lines << ": " << line.substr(0, 200);
        const int t = std::stoi(m[1]), n = std::stoi(m[2]);
        EXPECT_EQ(n, next[t]) << "thread " << t << " out of order";
        next[t] = n + 1;
    }
    EXPECT_EQ(lines, kThreads * kEach);
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kEach) << t;
    DVAuditDetachSink(sink, &status);
    EXPECT_EQ(status, 0u);
}

// A sink whose file cannot take the line (here: the full device behind
// the sink's name) says so to the commit.
TEST_F(AuditThreads, AFailedWriteIsReported) {
    ASSERT_EQ(symlink("/dev/full", (dir_ + "/full.test.log").c_str()), 0);
    unsigned long status = 1;
    kv_audit_sink_t* sink = DVAuditAttachSink2("full.test", 0, 0, "UTF8", "inst", &status);
    ASSERT_NE(sink, nullptr);
    for (int i = 0; i < 3; ++i) {
        kv_audit_event_t* event = DVAuditEventStart(sink, 109, 0, &status);
        ASSERT_NE(event, nullptr);
        KVLogEventCommit(event, 0, &status);
        EXPECT_EQ(status, KV_AUDIT_S_WRITE_FAILED) << i;
    }
    DVAuditDetachSink(sink, &status);
}

// One event of the held-writer tests: its number and some padding.
unsigned long commitNumbered(kv_audit_sink_t* sink, int n, const std::string& padding) {
    unsigned long rc = 1;
    kv_audit_event_t* event = DVAuditEventStart(sink, 109, 0, &rc);
    DVAuditEventSetNameVal(event, "n", n, &rc);
    DVAuditEventSetNameValue(event, "padding", padding.c_str(), &rc);
    KVLogEventCommit(event, 0, &rc);
    return rc;
}

// While the commit that writes is held up by the sink's file (a pipe that
// nobody reads for now), a request's commits queue up to the bound of its
// thread's lines; the next one parks until the writer frees one, and the
// other requests of its serving thread (one here) go on meanwhile.
TEST_F(AuditThreads, ARequestWaitingForTheHeldUpWriterParks) {
    HeldPipe file(dir_ + "/held.test.log");
    ASSERT_TRUE(file.ready());
    unsigned long status = 1;
    kv_audit_sink_t* sink = DVAuditAttachSink2("held.test", 0, 0, "UTF8", "inst", &status);
    ASSERT_NE(sink, nullptr);
    const auto commit = [&](int n, const std::string& padding) { return commitNumbered(sink, n, padding); };
    // A plain thread's commit becomes the writer and stays in its write
    // once the pipe is full.
    std::thread writer([&] { EXPECT_EQ(commit(0, std::string(3 * file.size(), 'w')), 0u); });
    ASSERT_TRUE(kvtest::waitUntil([&] { return file.full(); }, 30));

    // More than a thread's lines may be queued: the request must wait for
    // the writer before it is done, whenever the other one comes.
    constexpr int kCommits = 400;
    const kvtest::StallOutcome o = kvtest::serveBesideAStall(
        [&] {
            for (int i = 1; i <= kCommits; ++i) commit(i, "r");
        },
        [] { return true; }, [&] { file.drain(); });
    writer.join();
    DVAuditDetachSink(sink, &status);

    EXPECT_TRUE(o.otherServedMeanwhile()) << "the request waiting for the writer held its serving thread";
    EXPECT_EQ(file.finish(), static_cast<size_t>(kCommits + 1));
}

// A burst of commits while the writer is held up makes the committing
// thread keep many lines queued; once they are written the thread keeps a
// few again, not the burst's worth for the rest of its life.
TEST_F(AuditThreads, AThreadKeepsAFewLinesOnceABurstIsWritten) {
    HeldPipe file(dir_ + "/burst.test.log");
    ASSERT_TRUE(file.ready());
    unsigned long status = 1;
    kv_audit_sink_t* sink = DVAuditAttachSink2("burst.test", 0, 0, "UTF8", "inst", &status);
    ASSERT_NE(sink, nullptr);
    const auto commit = [&](int n, const std::string& padding) { return commitNumbered(sink, n, padding); };
    std::thread writer([&] { EXPECT_EQ(commit(0, std::string(3 * file.size(), 'w')), 0u); });
    ASSERT_TRUE(kvtest::waitUntil([&] { return file.full(); }, 30));

    const size_t before = kv_audit_detail::thread_lines_held();
    constexpr int kBurst = 100;
    for (int i = 1; i <= kBurst; ++i) EXPECT_EQ(commit(i, "b"), 0u);
    EXPECT_GE(kv_audit_detail::thread_lines_held(), before + kBurst - 1);
    file.drain();
    writer.join();
    // The burst is written: the next commit finds every line free.
    EXPECT_EQ(commit(kBurst + 1, "a"), 0u);
    EXPECT_LE(kv_audit_detail::thread_lines_held(), 8u);
    DVAuditDetachSink(sink, &status);
    EXPECT_EQ(file.finish(), static_cast<size_t>(kBurst + 2));
}

// Log lines from many threads through one agent, each thread writing into
// a buffer of its own while the writer takes the full ones and, with no
// flush interval, the partly filled ones every round (lines copied in and
// lines written in place alike): every line reaches
// the file whole, in its thread's order, once; a small queue holds the
// writers back without losing any.
TEST_F(AuditThreads, LogLinesOfManyThreadsArriveWholeInTheirThreadsOrder) {
    const std::string path = dir_ + "/lines.log";
    unsigned long status = 1;
    kv_log_agent_t* agent = KVLogConfigureAgent(
        "lines.test", ("file path=" + path + ",flush=0,rollover=0,buffer_size=512,queue_size=2").c_str(), &status);
    ASSERT_NE(agent, nullptr);
    kv_audit_sink_t* sink = KVLogAttachSink("lines.test", &status);
    ASSERT_NE(sink, nullptr);
    constexpr int kThreads = 8, kEach = 2000;
    const std::string padding(40, 'q');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const std::string line = "t" + std::to_string(t) + " n" + std::to_string(i) + " " + padding + "\n";
                unsigned long rc = 1;
                if (i % 3 == 0) {
                    KVLogSinkWrite(sink, line.size(), line.data(), &rc);
                } else if (i % 3 == 1) {
                    // Written in place, in the buffer the writer takes.
                    KVLogSinkWriteWith(
                        sink,
                        [](KVLogText& out, void* text) {
                            const auto& line = *static_cast<const std::string*>(text);
                            out.append(line.data(), line.size());
                        },
                        const_cast<std::string*>(&line), &rc);
                } else {
                    kv_audit_event_t* event = KVLogEventStart(sink, 0, &rc);
                    KVLogEventAddData(event, line.size(), line.data(), &rc);
                    KVLogEventCommit(event, 0, &rc);
                }
                EXPECT_EQ(rc, 0u);
            }
        });
    for (std::thread& t : threads) t.join();
    KVLogDetachSink(sink, &status);
    KVLogDestroyAgent(agent);
    std::ifstream in(path);
    const std::regex whole("^t([0-9]+) n([0-9]+) q{40}$");
    std::map<int, int> next;
    int lines = 0;
    for (std::string line; std::getline(in, line); ++lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, whole)) << "line " << lines << ": " << line.substr(0, 200);
        const int t = std::stoi(m[1]), n = std::stoi(m[2]);
        EXPECT_EQ(n, next[t]) << "thread " << t << " out of order";
        next[t] = n + 1;
    }
    EXPECT_EQ(lines, kThreads * kEach);
}

// Agents configured and destroyed again and again while threads keep
// handing lines to their pool, copied and written in place: a line goes to
// the agent there is or to none, never half to one, never twice, and a
// thread's lines stay in its order from one agent's file to the next.
TEST_F(AuditThreads, AgentsComeAndGoWhileThreadsDeliver) {
    kv_audit_sink_t* sink = nullptr;
    unsigned long status = 1;
    sink = KVLogAttachSink("churn.test", &status);
    ASSERT_NE(sink, nullptr);
    constexpr int kThreads = 4, kRounds = 12;
    std::atomic<bool> stop{false};
    std::atomic<long> delivered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; !stop.load(); ++i) {
                const std::string line = "t" + std::to_string(t) + " n" + std::to_string(i) + "\n";
                unsigned long rc = 1;
                if (i % 2 == 0) {
                    KVLogSinkWrite(sink, line.size(), line.data(), &rc);
                } else {
                    KVLogSinkWriteWith(
                        sink,
                        [](KVLogText& out, void* text) {
                            const auto& line = *static_cast<const std::string*>(text);
                            out.append(line.data(), line.size());
                        },
                        const_cast<std::string*>(&line), &rc);
                }
                EXPECT_EQ(rc, 0u);
                delivered.fetch_add(1);
            }
        });
    for (int round = 0; round < kRounds; ++round) {
        const std::string path = dir_ + "/churn-" + std::to_string(round) + ".log";
        kv_log_agent_t* agent = KVLogConfigureAgent(
            "churn.test", ("file path=" + path + ",flush=0,rollover=0,buffer_size=256,queue_size=2").c_str(), &status);
        ASSERT_NE(agent, nullptr);
        // Lines are handed to this agent before it goes.
        const long before = delivered.load();
        while (delivered.load() < before + 200) std::this_thread::yield();
        KVLogDestroyAgent(agent);
    }
    stop.store(true);
    for (std::thread& t : threads) t.join();
    KVLogDetachSink(sink, &status);

    const std::regex whole("^t([0-9]+) n([0-9]+)$");
    std::map<int, int> last;
    int lines = 0;
    for (int round = 0; round < kRounds; ++round) {
        std::ifstream in(dir_ + "/churn-" + std::to_string(round) + ".log");
        for (std::string line; std::getline(in, line); ++lines) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(line, m, whole)) << "round " << round << ": " << line.substr(0, 200);
            const int t = std::stoi(m[1]), n = std::stoi(m[2]);
            if (last.count(t) != 0) {
                EXPECT_GT(n, last[t]) << "thread " << t << " out of order or twice";
            }
            last[t] = n;
        }
    }
    EXPECT_GT(lines, 0);
}

}  // namespace
