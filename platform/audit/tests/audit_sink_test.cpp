// Audit sinks: 0600 files, one record per line, and the lines a
// committing thread keeps.
#include <gmock/gmock.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kv/kv_audit.h"
#include "kv_audit_internal.h"

namespace {

using ::testing::HasSubstr;

std::vector<std::string> lines_of(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(AuditSink, RecordsAreAppendedOnePerLineToAPrivateFile) {
    char templ[] = "/tmp/kvauditXXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    setenv("KV_AUDIT_DIR", templ, 1);
    unsigned long status = 1;
    kv_audit_sink_t* sink = DVAuditAttachSink2("stats.test", 0, 0, "UTF8", "inst", &status);
    ASSERT_NE(sink, nullptr);
    EXPECT_EQ(status, 0u);
    const std::string path = std::string(templ) + "/stats.test.log";
    EXPECT_EQ(kv_audit_sink_path(sink), path);

    kv_audit_event_t* event = DVAuditEventStart(sink, 120, 0, &status);
    DVAuditEventAddPerfInfo(event, "n\"ame", "line\nbreak", 3, "ms", 9, 3, 6, "average", &status);
    DVAuditEventSetNameValue(event, "dvtrc nameinapp", "[/app]", &status);
    KVLogEventCommit(event, 0, &status);
    EXPECT_EQ(status, 0u);
    event = KVLogEventStart(sink, 0, &status);
    KVLogEventAddData(event, 5, "hello world", &status);
    KVLogEventCommit(event, 0, &status);

    const std::vector<std::string> lines = lines_of(path);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[0], ::testing::ContainsRegex("^\\{\"time\":\"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:"
                                                   "[0-9]{2}\\.[0-9]{3}Z\",\"sink\":"));
    EXPECT_THAT(lines[0], HasSubstr("\"sink\":\"stats.test\",\"instance\":\"inst\",\"event\":120"));
    EXPECT_THAT(lines[0], HasSubstr("\"name\":\"n\\\"ame\",\"description\":\"line\\u000abreak\",\"count\":3,"
                                    "\"units\":\"ms\",\"max\":9,\"min\":3,\"value\":6,\"aggregation\":\"average\""));
    EXPECT_THAT(lines[0], HasSubstr("\"data\":{\"dvtrc nameinapp\":\"[/app]\"}"));
    EXPECT_THAT(lines[1], HasSubstr("\"text\":\"hello\""));

    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    DVAuditDetachSink(sink, &status);
    EXPECT_EQ(status, 0u);

    // Names that would leave the directory are refused; events need a sink.
    EXPECT_EQ(DVAuditAttachSink2("../escape", 0, 0, "UTF8", "inst", &status), nullptr);
    EXPECT_NE(status, 0u);
    EXPECT_EQ(DVAuditEventStart(nullptr, 120, 0, &status), nullptr);
    KVLogEventCommit(nullptr, 0, &status);
    EXPECT_NE(status, 0u);
    std::system((std::string("rm -rf '") + templ + "'").c_str());
}

// A burst of commits while the writer is held up (here by a pipe behind
// the sink's name that is not read for now) makes the committing thread
// keep many lines queued; once they are written the thread keeps a few
// again, not the burst's worth for the rest of its life. Every record
// arrives, in order.
TEST(AuditSink, AThreadKeepsAFewLinesOnceABurstIsWritten) {
    char templ[] = "/tmp/kvauditXXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    setenv("KV_AUDIT_DIR", templ, 1);
    const std::string path = std::string(templ) + "/burst.test.log";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const int room = fcntl(reader, F_GETPIPE_SZ);
    ASSERT_GT(room, 0);
    unsigned long status = 1;
    kv_audit_sink_t* sink = DVAuditAttachSink2("burst.test", 0, 0, "UTF8", "inst", &status);
    ASSERT_NE(sink, nullptr);
    const auto commit = [&](int n, const std::string& padding) {
        unsigned long rc = 1;
        kv_audit_event_t* event = DVAuditEventStart(sink, 109, 0, &rc);
        DVAuditEventSetNameVal(event, "n", n, &rc);
        DVAuditEventSetNameValue(event, "padding", padding.c_str(), &rc);
        KVLogEventCommit(event, 0, &rc);
        return rc;
    };
    // Another thread's commit becomes the writer and stays in its write
    // once the pipe is full.
    std::thread writer([&] { EXPECT_EQ(commit(0, std::string(2 * room, 'w')), 0u); });
    int queued = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((ioctl(reader, FIONREAD, &queued) != 0 || queued < room) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(queued, room);

    const size_t before = kv_audit_detail::thread_lines_held();
    constexpr int kBurst = 100;
    for (int i = 1; i <= kBurst; ++i) EXPECT_EQ(commit(i, "b"), 0u);
    EXPECT_GE(kv_audit_detail::thread_lines_held(), before + kBurst - 1);

    // Read everything while the writer writes out the burst.
    std::string out;
    std::atomic<bool> joined{false};
    std::thread drain([&] {
        char buffer[65536];
        for (;;) {
            const ssize_t n = read(reader, buffer, sizeof buffer);
            if (n > 0) {
                out.append(buffer, static_cast<size_t>(n));
            } else if (joined.load()) {
                break;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    });
    writer.join();
    joined = true;
    drain.join();
    // The burst is written: the next commit finds every line free.
    EXPECT_EQ(commit(kBurst + 1, "a"), 0u);
    EXPECT_LE(kv_audit_detail::thread_lines_held(), 8u);
    char buffer[4096];
    for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));

    std::istringstream in(out);
    int expected = 0;
    for (std::string line; std::getline(in, line); ++expected) {
        EXPECT_THAT(line, HasSubstr("\"n\":\"" + std::to_string(expected) + "\"")) << line.substr(0, 120);
    }
    EXPECT_EQ(expected, kBurst + 2);
    DVAuditDetachSink(sink, &status);
    close(reader);
    std::system((std::string("rm -rf '") + templ + "'").c_str());
}

}  // namespace
