// The one audit file a program names, and audit records that cannot reach
// their file: counted, and told once per file to the program's reporter.
#include <gmock/gmock.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kv/kv_audit.h"

namespace {

using ::testing::HasSubstr;

// Drives the audit interface against real files in a temporary directory and checks what reaches
// them. A test configures the named file, attaches sinks, commits events, then reads the file, the
// failure counts and g_told. The order matters: a sink takes its path from the settings in force
// when it is attached. The fixture sets the process-wide settings before a test and puts them back
// after it, so tests do not see each other's. linesOf gives no lines for a file that cannot be
// opened, so a missing file shows as a wrong line count.
std::vector<std::string> linesOf(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// One call of the reporter. The path is held as a string, since it is compared long after the call
// has returned.
struct Told {
    std::string path;
    int error;
    // 0 when the file could not be opened, 1 when it was open and a write to it failed.
    int writing;
};
// Global because the reporter is a plain function pointer without a context argument that could
// carry the fixture. SetUp empties it, so its size is the number of calls in the current test.
std::vector<Told> g_told;
void remember(const char* path, int error, int writing) { g_told.push_back({path, error, writing}); }

// A directory of the test's own as the audit directory, no named file and
// a reporter that remembers what it was told; all put back at the end (the
// settings are the process's).
class AuditFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array, not a
        // pointer to a literal.
        char templ[] = "/tmp/kvauditfileXXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
        const char* before = std::getenv("KV_AUDIT_DIR");
        hadDir_ = before != nullptr;
        // Copied, because the setenv below may invalidate the pointer getenv returned.
        if (hadDir_) dirBefore_ = before;
        // The subdirectory is named but not made, so a test can tell from its existence whether a
        // sink used the audit directory.
        setenv("KV_AUDIT_DIR", (dir_ + "/own").c_str(), 1);
        KVAuditConfigureFile(nullptr, nullptr);
        g_told.clear();
        kv_audit_set_failure_reporter(remember);
    }
    void TearDown() override {
        unsigned long status = 0;
        // Sinks go before the settings are put back and the directory is removed, as they may
        // still have files open there.
        for (kv_audit_sink_t* sink : sinks_) DVAuditDetachSink(sink, &status);
        KVAuditConfigureFile(nullptr, nullptr);
        kv_audit_set_failure_reporter(nullptr);
        if (hadDir_) setenv("KV_AUDIT_DIR", dirBefore_.c_str(), 1);
        else unsetenv("KV_AUDIT_DIR");
        std::error_code ignored;
        // The overload with an error code does not throw, so a directory that cannot be removed
        // does not fail the test.
        std::filesystem::remove_all(dir_, ignored);
    }
    // Attaches a sink by name, through the call that also takes a component ("authn") when asked.
    // The status is kept in lastStatus_ for tests that expect a refusal; a null sink is returned
    // but not kept, so TearDown detaches real ones only.
    kv_audit_sink_t* attach(const std::string& name, bool component = false) {
        unsigned long status = 1;
        kv_audit_sink_t* sink = component ? DVAuditAttachSink3("authn", name.c_str(), 0, 0, "UTF8", "inst", &status)
                                          : DVAuditAttachSink2(name.c_str(), 0, 0, "UTF8", "inst", &status);
        lastStatus_ = status;
        if (sink != nullptr) sinks_.push_back(sink);
        return sink;
    }
    static unsigned long commit(kv_audit_sink_t* sink, int event) {
        // Starts as a failure, so a call that never sets the status does not pass for a success.
        unsigned long status = 1;
        kv_audit_event_t* e = DVAuditEventStart(sink, event, 0, &status);
        DVAuditEventSetNameValue(e, "dvtrc status", "0", &status);
        // The status returned is the one left by this call; it overwrites those of the two calls
        // before.
        KVLogEventCommit(e, 0, &status);
        return status;
    }
    // The totals belong to the process and may already be above zero from an earlier test, so
    // tests compare the values before and after.
    static void counts(unsigned long long& unopened, unsigned long long& unwritten) {
        kv_audit_failure_counts(&unopened, &unwritten);
    }

    std::string dir_;
    bool hadDir_ = false;
    std::string dirBefore_;
    std::vector<kv_audit_sink_t*> sinks_;
    unsigned long lastStatus_ = 0;
};

TEST_F(AuditFile, EverySinkAttachedAfterwardsAppendsToTheNamedFile) {
    // As the plug-in's configuration program writes it.
    const std::string path = dir_ + "/log/audit.log";
    unsigned long status = 1;
    // The log directory does not exist yet; attaching the first sink has to make it.
    KVAuditConfigureFile(("file path=" + path + ",log_id=audit,flush=20,rollover=0,buffer_size=8192,queue_size=48").c_str(),
                         &status);
    ASSERT_EQ(status, 0u);
    kv_audit_sink_t* access = attach("zkn.host.access.successful");
    ASSERT_NE(access, nullptr) << std::hex << lastStatus_;
    kv_audit_sink_t* authn = attach("zkn.host.authn.forms.unsuccessful", true);
    ASSERT_NE(authn, nullptr);
    EXPECT_EQ(kv_audit_sink_path(access), path);
    EXPECT_EQ(kv_audit_sink_path(authn), path);
    // The two sinks take turns, so the order of lines below shows that they append to one file and
    // do not overwrite each other.
    EXPECT_EQ(commit(access, 109), 0u);
    EXPECT_EQ(commit(authn, 101), 0u);
    EXPECT_EQ(commit(access, 109), 0u);

    // Read with both sinks still attached: a record must be in the file once its commit has
    // returned, whatever the flush setting.
    const std::vector<std::string> lines = linesOf(path);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_THAT(lines[0], HasSubstr("\"sink\":\"zkn.host.access.successful\""));
    EXPECT_THAT(lines[1], HasSubstr("\"sink\":\"zkn.host.authn.forms.unsuccessful\",\"instance\":\"inst\",\"event\":101"));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((dir_ + "/log").c_str(), &st), 0) << "its directory is made";
    EXPECT_EQ(st.st_mode & 0777, 0750u);
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/own")) << "nothing went to the audit directory";
    EXPECT_TRUE(g_told.empty());

    // Without it, a sink has its own file in the audit directory again.
    KVAuditConfigureFile(nullptr, &status);
    kv_audit_sink_t* own = attach("own.sink");
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(kv_audit_sink_path(own), dir_ + "/own/own.sink.log");
}

TEST_F(AuditFile, TheNamedFileRollsAtItsOwnSize) {
    const std::string path = dir_ + "/audit.log";
    unsigned long status = 1;
    KVAuditConfigureFile(("file path=" + path + ",rollover=300,rolled_files=2").c_str(), &status);
    ASSERT_EQ(status, 0u);
    kv_audit_sink_t* sink = attach("zkn.host.access.successful");
    ASSERT_NE(sink, nullptr);
    // A record here is about 130 bytes, so twelve come to some 1500, five times the rollover size:
    // more files are rolled than the two to be kept.
    for (int i = 0; i < 12; ++i) ASSERT_EQ(commit(sink, i), 0u);
    int rolled = 0;
    // The prefix ends in a dot, so the live audit.log is not counted among the rolled files.
    for (const auto& e : std::filesystem::directory_iterator(dir_))
        if (e.path().filename().string().rfind("audit.log.", 0) == 0) ++rolled;
    EXPECT_EQ(rolled, 2) << "the newest two rolled files are kept";
    // Twice the rollover size, which leaves room for a record that crosses the limit.
    EXPECT_LE(std::filesystem::file_size(path), 600u);
}

TEST_F(AuditFile, SettingsThatDoNotParseChangeNothing) {
    const std::string good = dir_ + "/good.log";
    unsigned long status = 1;
    KVAuditConfigureFile(("file path=" + good).c_str(), &status);
    ASSERT_EQ(status, 0u);
    // In order: nothing at all, no kind, no settings, no path, an empty path, a size that is not a
    // number after a usable path, and a kind other than file.
    for (const char* spec : {"", "path=/tmp/x.log", "file", "file flush=20", "file path=",
                             "file path=/tmp/x,rollover=big", "syslog path=/tmp/x"}) {
        // Reset to success each round, so the error must come from this call and not from the
        // round before.
        status = 0;
        KVAuditConfigureFile(spec, &status);
        EXPECT_EQ(status, KV_AUDIT_S_BAD_SPEC) << spec;
    }
    kv_audit_sink_t* sink = attach("still.good");
    ASSERT_NE(sink, nullptr);
    // The usable /tmp/x path in two of the refused settings was not taken either.
    EXPECT_EQ(kv_audit_sink_path(sink), good);
}

// A file whose directory cannot be made: each sink that would write it is
// not attached and counted; the reporter hears of the file once, with the
// reason the directory could not be made.
TEST_F(AuditFile, AFileThatCannotBeOpenedIsCountedAndToldOnce) {
    const std::string notADirectory = dir_ + "/plain";
    std::ofstream(notADirectory) << "a file where the directory should be\n";
    const std::string path = notADirectory + "/log/audit.log";
    unsigned long status = 1;
    KVAuditConfigureFile(("file path=" + path).c_str(), &status);
    // Configuring succeeds although the path is unusable: the file is not opened until a sink is
    // attached.
    ASSERT_EQ(status, 0u);
    unsigned long long unopened = 0, unwritten = 0;
    counts(unopened, unwritten);
    EXPECT_EQ(attach("zkn.host.access.successful"), nullptr);
    EXPECT_EQ(lastStatus_, KV_AUDIT_S_CANNOT_OPEN);
    EXPECT_EQ(attach("zkn.host.access.unsuccessful"), nullptr);
    EXPECT_EQ(attach("zkn.host.authn.forms.successful", true), nullptr);
    unsigned long long unopenedAfter = 0, unwrittenAfter = 0;
    counts(unopenedAfter, unwrittenAfter);
    // Three refused attaches make three counts, but the shared path makes a single report.
    EXPECT_EQ(unopenedAfter - unopened, 3u);
    EXPECT_EQ(unwrittenAfter, unwritten);
    ASSERT_EQ(g_told.size(), 1u);
    EXPECT_EQ(g_told[0].path, path);
    EXPECT_EQ(g_told[0].error, ENOTDIR);
    EXPECT_EQ(g_told[0].writing, 0);
}

// A file that takes no more (a full disk): every record lost is counted,
// the commit says it failed, and the reporter hears of the file once.
TEST_F(AuditFile, RecordsAFileDoesNotTakeAreCountedAndToldOnce) {
    // On Linux this device opens normally and fails writes with ENOSPC, so the attaches below
    // succeed and the commits do not.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    unsigned long status = 1;
    KVAuditConfigureFile("file path=/dev/full,rollover=0", &status);
    ASSERT_EQ(status, 0u);
    kv_audit_sink_t* first = attach("zkn.host.access.successful");
    kv_audit_sink_t* second = attach("zkn.host.access.unsuccessful");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    unsigned long long unopened = 0, unwritten = 0;
    counts(unopened, unwritten);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(commit(first, 109), KV_AUDIT_S_WRITE_FAILED);
    EXPECT_EQ(commit(second, 109), KV_AUDIT_S_WRITE_FAILED);
    unsigned long long unopenedAfter = 0, unwrittenAfter = 0;
    counts(unopenedAfter, unwrittenAfter);
    // Three records from the first sink and one from the second.
    EXPECT_EQ(unwrittenAfter - unwritten, 4u);
    EXPECT_EQ(unopenedAfter, unopened);
    ASSERT_EQ(g_told.size(), 1u) << "once for the file, whichever sink met it";
    EXPECT_EQ(g_told[0].path, "/dev/full");
    EXPECT_EQ(g_told[0].error, ENOSPC);
    EXPECT_EQ(g_told[0].writing, 1);
}

}  // namespace
