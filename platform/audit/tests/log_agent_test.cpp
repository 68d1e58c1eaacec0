// Log agents and pools: the agent settings, lines that are never lost
// (a full queue holds the caller), flushing by time, roll-over by size, and
// the audit configuration's wanted events and pool observers.
#include <gmock/gmock.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "held_pipe.h"
#include "kv/kv_audit.h"
#include "kv/kv_log_sink.h"
#include "kvtest/rolled_listing.h"
#include "kvtest/serving_stall.h"

namespace {

using ::testing::HasSubstr;

std::vector<std::string> lines_of(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

template <typename Condition>
bool eventually(Condition condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

class LogAgents : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kvlogagentXXXXXX";
        dir_ = mkdtemp(tmpl);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::string spec(const std::string& file, const std::string& more) const {
        return "file path=" + path(file) + "," + more;
    }
    void send(kv_audit_sink_t* sink, const std::string& line) {
        unsigned long status = 1;
        kv_audit_event_t* event = KVLogEventStart(sink, 0, &status);
        KVLogEventAddData(event, line.size(), line.data(), &status);
        KVLogEventCommit(event, 0, &status);
        EXPECT_EQ(status, 0u);
    }

    // An agent of that name on the file with the settings, handed `count`
    // numbered lines of 16 bytes ("line number 100", ...) and then `more`,
    // and ended (which writes out what it holds).
    void writeNumbered(const char* name, const std::string& file, const std::string& settings, int count,
                       const std::string& more = "") {
        unsigned long status = 0;
        kv_log_agent_t* agent = KVLogConfigureAgent(name, spec(file, settings).c_str(), &status);
        ASSERT_NE(agent, nullptr);
        kv_audit_sink_t* sink = KVLogAttachSink(name, &status);
        for (int i = 0; i < count; ++i) send(sink, "line number " + std::to_string(100 + i) + "\n");
        if (!more.empty()) send(sink, more);
        KVLogDetachSink(sink, &status);
        KVLogDestroyAgent(agent);
    }

    std::string dir_;
};

TEST_F(LogAgents, SettingsStrings) {
    struct Case {
        std::string spec;
        bool accepted;
    } const cases[] = {
        {spec("a.log", "flush=20,rollover=2000000,log=clf,buffer_size=8192,queue_size=48"), true},
        {spec("b.log", "flush=1"), true},
        {"file path=" + path("with,comma.log") + ",flush=1", true},
        {"file path=,flush=1", false},
        {"pipe path=" + path("c.log"), false},
        {spec("d.log", "flush=soon"), false},
        {"file flush=1", false},
        {spec("e.log", "flush="), false},
        {"file path=" + dir_ + "/missing/f.log,flush=1", false},
    };
    for (const Case& c : cases) {
        unsigned long status = 0;
        kv_log_agent_t* agent = KVLogConfigureAgent("spec.test", c.spec.c_str(), &status);
        EXPECT_EQ(agent != nullptr, c.accepted) << c.spec;
        EXPECT_EQ(status == 0, c.accepted) << c.spec;
        KVLogDestroyAgent(agent);
    }
    EXPECT_TRUE(std::filesystem::exists(path("with,comma.log")));
}

TEST_F(LogAgents, PoolIsObservedWhileItsAgentExists) {
    kv_log_pool_t* pool = KVLogPool("observed.test");
    EXPECT_EQ(KVLogPool("observed.test"), pool);
    EXPECT_FALSE(KVLogPoolHasObservers(pool));
    unsigned long status = 0;
    kv_log_agent_t* agent = KVLogConfigureAgent("observed.test", spec("o.log", "flush=1").c_str(), &status);
    ASSERT_NE(agent, nullptr);
    EXPECT_TRUE(KVLogPoolHasObservers(pool));
    // One writer per agent name.
    EXPECT_EQ(KVLogConfigureAgent("observed.test", spec("p.log", "flush=1").c_str(), &status), nullptr);
    EXPECT_NE(status, 0u);
    KVLogDestroyAgent(agent);
    EXPECT_FALSE(KVLogPoolHasObservers(pool));
}

TEST_F(LogAgents, EveryLineReachesAPrivateFileWhenManyWriteThroughASmallQueue) {
    unsigned long status = 0;
    kv_log_agent_t* agent = KVLogConfigureAgent(
        "busy.test", spec("busy.log", "flush=600,rollover=0,buffer_size=64,queue_size=1").c_str(), &status);
    ASSERT_NE(agent, nullptr);
    kv_audit_sink_t* sink = KVLogAttachSink("busy.test", &status);
    ASSERT_NE(sink, nullptr);
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) send(sink, "writer " + std::to_string(t) + " line " + std::to_string(i) + "\n");
        });
    }
    for (std::thread& w : writers) w.join();
    KVLogEvent(KVLogPool("busy.test"), 1, "%s %d\n", "formatted", 42);
    KVLogDetachSink(sink, &status);
    // Destroying the agent writes out what it still holds.
    KVLogDestroyAgent(agent);
    std::vector<std::string> lines = lines_of(path("busy.log"));
    ASSERT_EQ(lines.size(), 8u * 500 + 1);
    EXPECT_EQ(lines.back(), "formatted 42");
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(std::unique(lines.begin(), lines.end()), lines.end());
    struct stat st {};
    ASSERT_EQ(stat(path("busy.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Lines appended in place to the threads' buffers: whole and in each
// thread's order through a queue that keeps filling, interleaved with
// copied ones; a fill that throws leaves no half line behind.
TEST_F(LogAgents, LinesWrittenInPlaceReachTheFileWholeAndInOrder) {
    unsigned long status = 0;
    kv_log_agent_t* agent = KVLogConfigureAgent(
        "inplace.test", spec("inplace.log", "flush=600,rollover=0,buffer_size=100,queue_size=2").c_str(), &status);
    ASSERT_NE(agent, nullptr);
    kv_audit_sink_t* sink = KVLogAttachSink("inplace.test", &status);
    ASSERT_NE(sink, nullptr);
    struct Line {
        int thread;
        int number;
    };
    auto fill = [](KVLogText& out, void* context) {
        const auto* line = static_cast<const Line*>(context);
        const std::string text =
            "in place " + std::to_string(line->thread) + " " + std::to_string(line->number) + "\n";
        out.append(text.data(), text.size());
    };
    auto failing = [](KVLogText& out, void*) {
        out.append("half a li", 9);
        throw std::runtime_error("no room");
    };
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                Line line{t, i};
                unsigned long written = 1;
                KVLogSinkWriteWith(sink, fill, &line, &written);
                EXPECT_EQ(written, 0u);
                if (i % 50 == 0) {
                    EXPECT_THROW(KVLogSinkWriteWith(sink, failing, nullptr, &written), std::runtime_error);
                }
                if (i % 3 == 0) send(sink, "copied " + std::to_string(t) + "\n");
            }
        });
    }
    for (std::thread& w : writers) w.join();
    unsigned long refused = 0;
    KVLogSinkWriteWith(nullptr, fill, nullptr, &refused);
    EXPECT_NE(refused, 0u);
    KVLogDetachSink(sink, &status);
    KVLogDestroyAgent(agent);
    std::vector<int> next(4, 0);
    std::size_t copied = 0;
    for (const std::string& line : lines_of(path("inplace.log"))) {
        int t = -1;
        int i = -1;
        if (std::sscanf(line.c_str(), "in place %d %d", &t, &i) == 2) {
            ASSERT_TRUE(t >= 0 && t < 4) << line;
            EXPECT_EQ(i, next[t]) << line;
            next[t] = i + 1;
        } else {
            EXPECT_THAT(line, ::testing::StartsWith("copied ")) << line;
            ++copied;
        }
    }
    EXPECT_EQ(next, std::vector<int>(4, 300));
    EXPECT_EQ(copied, 4u * 100);
}

// Lines written in place piece by piece, shorter and far longer than the
// room the thread's buffer has: the buffer grows under a line with what it
// held before kept, each line reaches the file whole and in order, and a
// fill that throws after it made the buffer grow leaves nothing behind.
TEST_F(LogAgents, LinesWrittenInPlaceLongerThanTheBufferStayWhole) {
    unsigned long status = 0;
    kv_log_agent_t* agent = KVLogConfigureAgent(
        "growing.test", spec("growing.log", "flush=600,rollover=0,buffer_size=64,queue_size=2").c_str(), &status);
    ASSERT_NE(agent, nullptr);
    kv_audit_sink_t* sink = KVLogAttachSink("growing.test", &status);
    ASSERT_NE(sink, nullptr);
    // Seven bytes a piece: each asks for more room than it writes.
    auto fill = [](KVLogText& out, void* context) {
        const auto& line = *static_cast<const std::string*>(context);
        for (std::size_t at = 0; at < line.size(); at += 7) {
            const std::size_t n = std::min<std::size_t>(7, line.size() - at);
            char* to = out.room(64);
            std::memcpy(to, line.data() + at, n);
            out.advance(to + n);
        }
        out.append('\n');
    };
    auto growing_then_failing = [](KVLogText& out, void*) {
        for (int i = 0; i < 100; ++i) out.append("lost text ", 10);
        throw std::runtime_error("no room");
    };
    std::vector<std::string> written;
    for (const std::size_t length : {1, 50, 63, 64, 65, 200, 3000, 20, 9000, 2}) {
        std::string line;
        for (std::size_t i = 0; i < length; ++i) line += static_cast<char>('a' + (i + length) % 26);
        unsigned long rc = 1;
        KVLogSinkWriteWith(sink, fill, &line, &rc);
        EXPECT_EQ(rc, 0u);
        written.push_back(line);
        if (length == 65) {
            EXPECT_THROW(KVLogSinkWriteWith(sink, growing_then_failing, nullptr, &rc), std::runtime_error);
        }
    }
    KVLogDetachSink(sink, &status);
    KVLogDestroyAgent(agent);
    EXPECT_EQ(lines_of(path("growing.log")), written);
}

// Text written in place over a string: after what it held, with room
// asked for and grown, and cut to the text at the end.
TEST(LogText, WritesAfterTheTextItWasGivenAndGrowsWithItKept) {
    std::string store = "kept|";
    KVLogStringText text(store, store.size());
    text.append("ab", 2);
    text.append('c');
    char* to = text.room(5000);
    std::memset(to, 'x', 5000);
    text.advance(to + 5000);
    text.append('|');
    EXPECT_EQ(text.used(), 5u + 3 + 5000 + 1);
    text.trim();
    EXPECT_EQ(store, "kept|abc" + std::string(5000, 'x') + "|");

    // Bytes after `used` are room: overwritten, never kept.
    std::string room = "textROOMROOM";
    KVLogStringText over(room, 4);
    over.append("++", 2);
    over.trim();
    EXPECT_EQ(room, "text++");
}

TEST_F(LogAgents, PartialBufferIsWrittenWithinTheFlushTime) {
    unsigned long status = 0;
    kv_log_agent_t* agent = KVLogConfigureAgent("flush.test", spec("flush.log", "flush=1").c_str(), &status);
    ASSERT_NE(agent, nullptr);
    kv_audit_sink_t* sink = KVLogAttachSink("flush.test", &status);
    send(sink, "soon\n");
    EXPECT_TRUE(eventually([&] { return lines_of(path("flush.log")) == std::vector<std::string>{"soon"}; }));
    KVLogDetachSink(sink, &status);
    KVLogDestroyAgent(agent);
}

// Threads' buffers are taken at least once a second, whatever the flush
// time: a line of one thread does not wait behind another thread's for the
// whole (here ten-minute) interval, so the file stays nearly in time order.
TEST_F(LogAgents, ThreadsBuffersReachTheFileWithinASecondWhateverTheFlushTime) {
    unsigned long status = 0;
    kv_log_agent_t* agent = KVLogConfigureAgent("order.test", spec("order.log", "flush=600").c_str(), &status);
    ASSERT_NE(agent, nullptr);
    kv_audit_sink_t* sink = KVLogAttachSink("order.test", &status);
    std::thread first([&] { send(sink, "first\n"); });
    first.join();
    EXPECT_TRUE(eventually([&] { return lines_of(path("order.log")) == std::vector<std::string>{"first"}; }));
    std::thread second([&] { send(sink, "second\n"); });
    second.join();
    EXPECT_TRUE(eventually([&] {
        return lines_of(path("order.log")) == std::vector<std::string>{"first", "second"};
    }));
    KVLogDetachSink(sink, &status);
    KVLogDestroyAgent(agent);
}

TEST_F(LogAgents, RollOverKeepsWholeLinesBelowTheSize) {
    struct Case {
        const char* rollover;
        size_t minFiles;
    } const cases[] = {{"100", 4}, {"0", 1}, {"-1", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rollover);
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directory(dir_);
        // The last line is longer than the roll-over size.
        writeNumbered("roll.test", "roll.log", std::string("flush=1,buffer_size=16,rollover=") + c.rollover, 20,
                      std::string(150, 'x') + "\n");

        std::vector<std::string> all;
        size_t files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
            ++files;
            const std::string name = entry.path().filename();
            EXPECT_EQ(name.rfind("roll.log", 0), 0u) << name;
            if (std::string(c.rollover) == "100" && std::filesystem::file_size(entry.path()) > 100) {
                // Only the one long line stands alone in a file.
                EXPECT_EQ(lines_of(entry.path()), std::vector<std::string>{std::string(150, 'x')});
            }
            for (const std::string& line : lines_of(entry.path())) all.push_back(line);
        }
        EXPECT_GE(files, c.minFiles);
        if (c.minFiles == 1) {
            EXPECT_EQ(files, 1u);
        }
        ASSERT_EQ(all.size(), 21u);
        std::sort(all.begin(), all.end());
        EXPECT_EQ(all[0], "line number 100");
        EXPECT_EQ(all[19], "line number 119");
    }
}

// Numbered lines of 16 bytes, six to a file of 100: rolled many times over
// (more than ten times within one second, so that a name order that reads
// "-10" before "-9" would keep the wrong files), the newest rolled files
// remain, and files of the directory that are not this log's rolled files
// are left alone, an old rolled file of an earlier run going first.
TEST_F(LogAgents, OnlyTheNewestRolledFilesAreKept) {
    struct Case {
        const char* setting;
        size_t kept;  // 0: every one
    } const cases[] = {{",rolled_files=3", 3}, {",rolled_files=1", 1}, {"", 10}, {",rolled_files=0", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directory(dir_);
        for (const char* other : {"keep.log.20000101-000000", "keep.log.bak", "keep.log.20000101-000000.gz",
                                  "keep.log.2000"}) {
            std::ofstream(path(other)) << "not rolled here\n";
        }
        const int lines = 120;  // 20 files
        writeNumbered("kept.test", "keep.log", std::string("flush=1,buffer_size=16,rollover=100") + c.setting, lines);

        const kvtest::RolledListing files = kvtest::rolledListing(dir_, "keep.log");
        const std::vector<std::string> others{"keep.log", "keep.log.2000", "keep.log.20000101-000000.gz",
                                              "keep.log.bak"};
        EXPECT_EQ(files.others, others);
        if (c.kept == 0) {
            // The old one of the earlier run and the twenty of this one.
            EXPECT_EQ(files.rolled.size(), 1u + (lines - 6) / 6);
            continue;
        }
        ASSERT_EQ(files.rolled.size(), c.kept);
        // Oldest first, then the live file: the last lines written, in order
        // and without a gap.
        const std::vector<std::string> all = kvtest::rolledAndLiveLines(files, path("keep.log"));
        ASSERT_FALSE(all.empty());
        const int first = lines - static_cast<int>(all.size());
        for (size_t i = 0; i < all.size(); ++i) {
            EXPECT_EQ(all[i], "line number " + std::to_string(100 + first + static_cast<int>(i)));
        }
        EXPECT_GE(all.size(), c.kept * 6);
    }
}

// A writer held up by its file (here a pipe that nobody reads for now)
// lets the queue fill: a request that logs then parks until there is room,
// and the other requests of its serving thread (one here) go on meanwhile.
// Every line arrives once the file takes them again.
TEST_F(LogAgents, AFullQueueParksTheRequestAndItsServingThreadGoesOn) {
    HeldPipe file(path("held.log"));
    ASSERT_TRUE(file.ready());
    unsigned long status = 0;
    kv_log_agent_t* agent = KVLogConfigureAgent(
        "held.test", spec("held.log", "flush=600,rollover=0,buffer_size=64,queue_size=1").c_str(), &status);
    ASSERT_NE(agent, nullptr);
    kv_audit_sink_t* sink = KVLogAttachSink("held.test", &status);
    ASSERT_NE(sink, nullptr);

    // Far more than the pipe and the queue hold together: the request must
    // wait for room before it is done, whenever the other one comes.
    constexpr int kLines = 2000;
    const std::string padding(70, 'p');
    const kvtest::StallOutcome o = kvtest::serveBesideAStall(
        [&] {
            for (int i = 0; i < kLines; ++i) send(sink, std::to_string(10000 + i) + padding + "\n");
        },
        [] { return true; }, [&] { file.drain(); });
    KVLogDetachSink(sink, &status);
    KVLogDestroyAgent(agent);  // writes out what it still holds

    EXPECT_TRUE(o.otherServedMeanwhile()) << "the request waiting for room held its serving thread";
    EXPECT_EQ(file.finish(), static_cast<size_t>(kLines));
}

class AuditConfiguration : public LogAgents {
protected:
    void SetUp() override {
        LogAgents::SetUp();
        setenv("KV_AUDIT_DIR", dir_.c_str(), 1);
        setenv("KV_AUDIT_CONF", path("kvaudit.conf").c_str(), 1);
    }
    kv_audit_sink_t* attach(const char* component, const char* name) {
        unsigned long status = 1;
        kv_audit_sink_t* sink = DVAuditAttachSink3(component, name, 258, 0, "UTF8", "inst", &status);
        EXPECT_EQ(status, 0u);
        return sink;
    }
};

TEST_F(AuditConfiguration, WithoutAFileAuthenticationIsAuditedAndHttpIsNot) {
    kv_audit_sink_t* authn = attach("authn", "authn.successful");
    kv_audit_sink_t* http = attach("http", "http.successful");
    EXPECT_TRUE(DVAuditEventCheck(authn, 101, 0));
    EXPECT_FALSE(DVAuditEventCheck(http, 109, 0));
    unsigned long status = 0;
    EXPECT_EQ(DVAuditEventStart(http, 109, 0, &status), nullptr);
    EXPECT_EQ(status, KV_AUDIT_S_NOT_WANTED);
    EXPECT_FALSE(KVLogPoolHasObservers(KVLogPool("audit.http.successful")));
    DVAuditDetachSink(authn, &status);
    DVAuditDetachSink(http, &status);
}

TEST_F(AuditConfiguration, WantedEventsAndPoolObserversFromTheFile) {
    const std::string legacy = path("legacy.log");
    std::ofstream(path("kvaudit.conf")) << "# test\n[events]\nhttp.successful = 109, 110\nauthn.successful = none\n"
                                        << "[pools]\naudit.http.successful = file path=" << legacy << ",flush=1\n";
    kv_audit_sink_t* http = attach("http", "http.successful");
    kv_audit_sink_t* authn = attach("authn", "authn.successful");
    EXPECT_TRUE(DVAuditEventCheck(http, 109, 1));
    EXPECT_TRUE(DVAuditEventCheck(http, 110, 0));
    EXPECT_FALSE(DVAuditEventCheck(http, 111, 0));
    EXPECT_FALSE(DVAuditEventCheck(authn, 101, 0));
    EXPECT_TRUE(KVLogPoolHasObservers(KVLogPool("audit.http.successful")));

    DVAuditSetAppQualifier("server-a");
    unsigned long status = 0;
    kv_audit_event_t* event = DVAuditEventStart(http, 109, 1, &status);
    ASSERT_NE(event, nullptr);
    DVAuditEventSetNameVal(event, "dvtrc status", 404, &status);
    // The size given is too small: the text is measured, never cut.
    const std::string longText(500, 't');
    KVAuditEventAddText(event, &status, 3, "%s\n%lu\n", longText.c_str(), 7ul);
    kv_audit_common_t common{};
    common.kind = 5;
    common.client_address = "10.0.0.1[8080]";
    common.status = 404;
    common.url = "<![CDATA[/x]]>";
    KVAuditEventAddCommon(event, &common, &status);
    KVLogEventCommit(event, 0, &status);
    EXPECT_EQ(status, 0u);
    DVAuditSetAppQualifier(nullptr);

    const std::vector<std::string> lines = lines_of(path("http.successful.log"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], HasSubstr("\"qualifier\":\"server-a\",\"event\":109,\"outcome\":1,"
                                    "\"data\":{\"dvtrc status\":\"404\"},\"text\":\"" +
                                    longText + "\\u000a7\\u000a\",\"common\":{\"kind\":5,\"client\":"
                                               "\"10.0.0.1[8080]\",\"status\":404,\"url\":\"<![CDATA[/x]]>\"}}"));
    // The legacy pool's observer gets the record as well; detaching the
    // last component sink writes it out.
    DVAuditDetachSink(http, &status);
    DVAuditDetachSink(authn, &status);
    EXPECT_EQ(lines_of(legacy), lines);
    EXPECT_FALSE(KVLogPoolHasObservers(KVLogPool("audit.http.successful")));
}

// What the reporter was told, from whichever thread met the failure (an
// agent's writer among them).
struct ToldFailure {
    std::string path;
    int error;
    int writing;
};
std::mutex g_toldMutex;
std::vector<ToldFailure> g_toldFailures;
void rememberFailure(const char* path, int error, int writing) {
    std::lock_guard<std::mutex> guard(g_toldMutex);
    g_toldFailures.push_back({path, error, writing});
}

// The agents of [pools] write audit records: one whose file cannot be
// opened, and one whose file takes no lines, are counted and told once
// each, as a sink's file is; the request log's kind of agent (started by
// the program) tells nobody.
TEST_F(AuditConfiguration, PoolAgentsWhoseFilesFailAreCountedAndToldOnce) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    const std::string plain = path("plain");
    std::ofstream(plain) << "a file where the directory should be\n";
    const std::string unopened = plain + "/legacy.log";
    std::ofstream(path("kvaudit.conf")) << "[events]\nhttp.successful = 109\nhttp.unsuccessful = 109\n[pools]\n"
                                        << "audit.http.successful = file path=/dev/full,flush=0\n"
                                        << "audit.http.unsuccessful = file path=" << unopened << ",flush=0\n";
    {
        std::lock_guard<std::mutex> guard(g_toldMutex);
        g_toldFailures.clear();
    }
    kv_audit_set_failure_reporter(rememberFailure);
    unsigned long long unopenedBefore = 0, unwrittenBefore = 0;
    kv_audit_failure_counts(&unopenedBefore, &unwrittenBefore);

    unsigned long status = 1;
    kv_log_agent_t* programs = KVLogConfigureAgent("kvtest.own", ("file path=" + unopened).c_str(), &status);
    EXPECT_EQ(programs, nullptr);
    EXPECT_EQ(status, KV_AUDIT_S_CANNOT_OPEN);
    kv_audit_sink_t* ok = attach("http", "http.successful");
    kv_audit_sink_t* failed = attach("http", "http.unsuccessful");
    EXPECT_TRUE(KVLogPoolHasObservers(KVLogPool("audit.http.successful")));
    EXPECT_FALSE(KVLogPoolHasObservers(KVLogPool("audit.http.unsuccessful")));
    constexpr unsigned long long kEvents = 3;
    for (unsigned long long i = 0; i < kEvents; ++i) {
        kv_audit_event_t* event = DVAuditEventStart(ok, 109, 0, &status);
        ASSERT_NE(event, nullptr);
        KVLogEventCommit(event, 0, &status);
        EXPECT_EQ(status, 0u) << "the sink's own file took it";
    }
    // Every line the agent could not write is counted.
    EXPECT_TRUE(eventually([&] {
        unsigned long long o = 0, w = 0;
        kv_audit_failure_counts(&o, &w);
        return w - unwrittenBefore == kEvents;
    }));
    DVAuditDetachSink(ok, &status);
    DVAuditDetachSink(failed, &status);
    kv_audit_set_failure_reporter(nullptr);

    unsigned long long unopenedAfter = 0, unwrittenAfter = 0;
    kv_audit_failure_counts(&unopenedAfter, &unwrittenAfter);
    EXPECT_EQ(unopenedAfter - unopenedBefore, 1u) << "the program's own agent is not an audit file";
    EXPECT_EQ(unwrittenAfter - unwrittenBefore, kEvents);
    std::lock_guard<std::mutex> guard(g_toldMutex);
    ASSERT_EQ(g_toldFailures.size(), 2u);
    const auto told = [&](const std::string& file) -> const ToldFailure* {
        for (const ToldFailure& t : g_toldFailures)
            if (t.path == file) return &t;
        return nullptr;
    };
    ASSERT_NE(told(unopened), nullptr);
    EXPECT_EQ(told(unopened)->error, ENOTDIR);
    EXPECT_EQ(told(unopened)->writing, 0);
    ASSERT_NE(told("/dev/full"), nullptr);
    EXPECT_EQ(told("/dev/full")->error, ENOSPC);
    EXPECT_EQ(told("/dev/full")->writing, 1);
}

// An audit file rolls once it holds [files] "max-size" bytes and keeps the
// newest "max-rolled-files"; two sinks of one name (as the modules of a
// server attach them) share the file: one rolls it, the other follows, and
// no record is lost or put out of order.
TEST_F(AuditConfiguration, AuditFilesRollAndKeepTheNewest) {
    struct Case {
        const char* files;
        size_t rolled;  // 0: never rolled
    } const cases[] = {{"max-size = 400\nmax-rolled-files = 2\n", 2},
                       {"max-size = 400\n", 10},
                       {"max-size = 0\nmax-rolled-files = 2\n", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.files);
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directory(dir_);
        std::ofstream(path("kvaudit.conf")) << "[files]\n" << c.files;
        kv_audit_sink_t* sinks[] = {attach("authn", "authn.successful"), attach("authn", "authn.successful")};
        const int events = 80;
        for (int i = 0; i < events; ++i) {
            unsigned long status = 1;
            kv_audit_event_t* event = DVAuditEventStart(sinks[i % 2], 101, 0, &status);
            ASSERT_NE(event, nullptr);
            DVAuditEventSetNameVal(event, "n", 1000 + i, &status);
            KVLogEventCommit(event, 0, &status);
            ASSERT_EQ(status, 0u);
        }
        unsigned long status = 0;
        for (kv_audit_sink_t* sink : sinks) DVAuditDetachSink(sink, &status);

        const kvtest::RolledListing files = kvtest::rolledListing(dir_, "authn.successful.log");
        EXPECT_EQ(files.others, (std::vector<std::string>{"authn.successful.log", "kvaudit.conf"}));
        ASSERT_EQ(files.rolled.size(), c.rolled);
        // Beyond the size by at most a record of each sink (the one that
        // filled it, and the other's before it follows the new file).
        for (const std::string& f : files.rolled) EXPECT_LE(std::filesystem::file_size(f), 400u + 2 * 200u) << f;
        const std::vector<std::string> all = kvtest::rolledAndLiveLines(files, path("authn.successful.log"));
        ASSERT_FALSE(all.empty());
        if (c.rolled == 0) {
            EXPECT_EQ(all.size(), static_cast<size_t>(events));
        }
        const int first = events - static_cast<int>(all.size());
        for (size_t i = 0; i < all.size(); ++i) {
            EXPECT_THAT(all[i], HasSubstr("\"n\":\"" + std::to_string(1000 + first + static_cast<int>(i)) + "\""));
        }
    }
}

}  // namespace
