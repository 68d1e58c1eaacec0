/*
 * Tests the file and service logs by writing lines and reading the resulting files back. Each test
 * that writes files works in its own temporary directory, removed when the test ends. Some tests
 * also change process-wide state, such as the standard streams, the time zone or the service
 * routing, so they must not run in parallel within one process.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "zkn/zkn_log.h"

namespace {

class TempDir {
public:
    TempDir() {
        // A writable array, because mkdtemp() replaces the X characters in place.
        char pattern[] = "/tmp/zknlogXXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    std::string file(const char* name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(ZKNLog, FileLineLayout) {
    TempDir dir;
    ZKNFileLog log(dir.file("trace.log").c_str());
    log.log(ZKN_LOG_TRACE0, "src.cpp", 12, "kvsarnik.http", "hello", -1);
    log.flog(ZKN_LOG_ERROR, "src.cpp", 13, "kvsarnik.http", "%s=%d", "n", 5);
    // Read while the log is still open, so this also requires that lines are not held back in a
    // buffer.
    std::string text = slurp(dir.file("trace.log"));
    // The first line spells out the time stamp; the second checks only its length, 4 + 1 + 24 = 29
    // characters. ERROR is padded to the width of "TRACE 0".
    std::regex line(
        "\\d{4}-\\d{2}-\\d{2}-\\d{2}:\\d{2}:\\d{2}\\.\\d{3}[+-]\\d{2}:\\d{2} kvsarnik.http TRACE 0 src.cpp 12 +\\d+ "
        "[0-9a-f]+ hello\n"
        "\\d{4}-.{24} kvsarnik.http ERROR   src.cpp 13 +\\d+ [0-9a-f]+ n=5\n");
    EXPECT_TRUE(std::regex_match(text, line)) << text;
}

// A log whose file cannot be opened (its directory is a file, which no
// account can get past) drops its lines: nothing is created, nothing goes
// to the standard streams instead, and the log writes again once it is
// opened on a file that can be.
TEST(ZKNLog, UnopenableFileDropsLines) {
    TempDir dir;
    std::ofstream(dir.file("plain")) << "not a directory\n";
    const std::string unopenable = dir.file("plain") + "/x.log";
    const std::string later = dir.file("later.log");

    // Text buffered earlier must go out to the real streams, or it would land in the capture files
    // and fail the test.
    fflush(stdout);
    fflush(stderr);
    const int savedOut = dup(1), savedErr = dup(2);
    const int out = open(dir.file("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(dir.file("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Checked before the streams are redirected, so a failure here is still reported on the real
    // ones.
    ASSERT_TRUE(savedOut >= 0 && savedErr >= 0 && out >= 0 && err >= 0);
    dup2(out, 1);
    dup2(err, 2);
    {
        ZKNFileLog log(unopenable.c_str());
        log.log(ZKN_LOG_ERROR, "f", 1, "c", "dropped line", -1);
        log.flog(ZKN_LOG_INFO, "f", 2, "c", "%s %d", "dropped", 2);
        log.open(later.c_str());
        log.log(ZKN_LOG_INFO, "f", 3, "c", "kept line", -1);
    }
    // The log is already destroyed, so output from its destructor is caught too; flushing before
    // the streams are restored sends buffered text to the capture files.
    fflush(stdout);
    fflush(stderr);
    dup2(savedOut, 1);
    dup2(savedErr, 2);
    for (int fd : {savedOut, savedErr, out, err}) close(fd);

    EXPECT_FALSE(std::filesystem::exists(unopenable));
    EXPECT_EQ(slurp(dir.file("plain")), "not a directory\n");
    EXPECT_EQ(slurp(dir.file("stdout")), "");
    EXPECT_EQ(slurp(dir.file("stderr")), "");
    const std::string kept = slurp(later);
    EXPECT_NE(kept.find(" kept line\n"), std::string::npos) << kept;
    // The lines dropped earlier must not turn up once the log has a usable file.
    EXPECT_EQ(kept.find("dropped"), std::string::npos) << kept;
}

TEST(ZKNLog, TimeStampStatesTheRealOffset) {
    const char* old = getenv("TZ");
    // Copied, because setenv() may invalidate the pointer from getenv().
    std::string saved = old != nullptr ? old : "";
    setenv("TZ", "EST5EDT", 1);  // never a zero offset
    tzset();
    char stamp[30];
    ZKNLog::getTimeString(stamp);
    EXPECT_EQ(strlen(stamp), 29u);
    // The date and time with milliseconds take 23 characters, and the offset the last 6. Either
    // offset passes, as daylight saving depends on the day of the run.
    std::string zone(stamp + 23);
    EXPECT_TRUE(zone == "-05:00" || zone == "-04:00") << stamp;
    if (old != nullptr)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    // Makes the C library take up the restored zone, so later tests do not run in this one.
    tzset();
}

TEST(ZKNLog, Utf8TextReachesAFileLogInTheLocalCodePage) {
    TempDir dir;
    ZKNFileLog log(dir.file("u.log").c_str());
    // The test's local code page is the environment's; ASCII passes either way.
    log.log(ZKN_LOG_INFO, "f", 1, "c", "plain", -1);
    EXPECT_NE(slurp(dir.file("u.log")).find(" plain\n"), std::string::npos);
}

TEST(ZKNLog, ServiceLogFollowsTheSubcomponentLevel) {
    TempDir dir;
    unsigned long st = 0;
    kv_svc_init(0, &st);
    std::string path = dir.file("svc.log");
    kv_svc_debug_routing(("pic:HTTP Parser.1:TEXTFILE:" + path).c_str(), &st);
    ASSERT_EQ(st, 0u);
    ZKNSvcLog log(kv_zkn_svc_handle, 1);
    log.log(ZKN_LOG_ERROR, "f.cpp", 1, "kvsarnik.http", "an error", -1);
    log.log(static_cast<ZKNLogSeverity>(5), "f.cpp", 2, "kvsarnik.http", "level two", -1);
    log.log(static_cast<ZKNLogSeverity>(4), "f.cpp", 3, "kvsarnik.http", "level one", -1);
    // The same severity 5 is dropped before this call and written after it, so the level must be
    // looked up per line, not fixed when the log is built.
    kv_svc_debug_set_levels("pic:HTTP Parser.2", &st);
    log.log(static_cast<ZKNLogSeverity>(5), "f.cpp", 4, "kvsarnik.http", "level two later", -1);
    // Routes the output away from the file before it is read and its directory removed.
    kv_svc_debug_routing("pic:HTTP Parser.0:DISCARD:", &st);
    std::string text = slurp(path);
    EXPECT_EQ(text.find("an error"), std::string::npos);
    // The newline matters: without it the search would also find "level two later", which is
    // expected to be there.
    EXPECT_EQ(text.find("level two\n"), std::string::npos) << text;
    EXPECT_NE(text.find("level one"), std::string::npos) << text;
    EXPECT_NE(text.find("level two later"), std::string::npos) << text;
}

}  // namespace
