// vortaned's audit files that cannot take its records, with curl and the
// real "policyctl server task": a file that cannot be opened (a directory
// in its place, a regular file in place of the audit directory) or written
// (a link to /dev/full), a sink's or a legacy copy's, is logged once as an error naming it and the
// system's reason, however many records it loses, and the statistics
// component "kvweb.audit" counts the files not opened and the records not
// written; an audit directory that works takes the records and says nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "admin_e2e_support.h"

namespace {

using ::testing::HasSubstr;

class AuditFailures : public admin_e2e::AdminTest {
protected:
    void SetUp() override {
        AdminTest::SetUp();
        if (IsSkipped()) return;
        auditConfiguration("");
        std::filesystem::create_directories(logDir());
    }

    // Every request is an audit event on the HTTP sinks; more adds to the
    // audit configuration.
    void auditConfiguration(const std::string& more) {
        daemon_test::write_file(instance_.home() + "/etc/kvaudit.conf",
                                "[events]\nhttp.successful = 109\nhttp.unsuccessful = 109\n" + more);
    }

    std::string logDir() const { return instance_.root() + "/var/kvweb/log"; }
    std::string auditDir() const { return logDir() + "/audit"; }
    std::string sinkFile(const std::string& sink) const { return auditDir() + "/" + sink + ".log"; }

    // The daemon's messages of that number, each with the heading line
    // before it (time, number, severity).
    std::vector<std::string> messages(const std::string& number) const {
        std::vector<std::string> found;
        std::istringstream in(log());
        std::string previous;
        for (std::string line; std::getline(in, line); previous = line) {
            if (line.find(number) != std::string::npos) found.push_back(previous + "\n" + line);
        }
        return found;
    }

    // "stats get kvweb.audit" as two numbers: files not opened, records
    // not written (-1 each when the answer is not the report).
    std::pair<long, long> counted() {
        const admin_e2e::Task t = line("stats get kvweb.audit");
        long unopened = -1;
        long unwritten = -1;
        std::sscanf(t.answer.c_str(), "# of audit files not opened    : %ld\n# of audit records not written : %ld",
                    &unopened, &unwritten);
        return {unopened, unwritten};
    }

    int get(const std::string& path) { return curl(path).status; }
};

TEST_F(AuditFailures, AFileThatCannotTakeRecordsIsSaidOnceAndCounted) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::string pools;    // the audit configuration's [pools], if any
        std::string file;     // the file the one message names
        const char* number;   // the message
        const char* reason;   // the system's reason it gives
        bool writing;         // records lost one by one (else: at the start)
    };
    const std::string full = "/dev/full";
    const std::string plain = logDir() + "/plain";
    const Case cases[] = {
        {"a directory in the file's place",
         [&] { std::filesystem::create_directories(sinkFile("http.successful")); }, "",
         sinkFile("http.successful"), "QNFWA4040E", "errno = 21 (Is a directory)", false},
        {"a regular file in the audit directory's place",
         [&] { daemon_test::write_file(auditDir(), "not a directory\n"); }, "", sinkFile("http.successful"),
         "QNFWA4040E", "errno = 20 (Not a directory)", false},
        {"a file that takes no bytes",
         [&] {
             std::filesystem::create_directories(auditDir());
             std::filesystem::create_symlink(full, sinkFile("http.successful"));
         },
         "", sinkFile("http.successful"), "QNFWA4041E", "errno = 28 (No space left on device)", true},
        // The legacy copies of the records, written by log agents.
        {"a legacy copy whose file cannot be opened", [&] { daemon_test::write_file(plain, "a file\n"); },
         "[pools]\naudit.http.successful = file path=" + plain + "/http.log,flush=1\n", plain + "/http.log",
         "QNFWA4040E", "errno = 20 (Not a directory)", false},
        {"a legacy copy whose file takes no bytes", [] {},
         "[pools]\naudit.http.successful = file path=" + full + ",flush=1\n", full, "QNFWA4041E",
         "errno = 28 (No space left on device)", true},
    };
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!first) {
            kill(daemon_, SIGTERM);
            EXPECT_EQ(daemon_test::Instance::wait_child(daemon_), 0) << log();
            daemonPort_.hold(port());
        }
        first = false;
        std::error_code ignored;
        std::filesystem::remove_all(auditDir(), ignored);
        std::filesystem::remove_all(plain, ignored);
        auditConfiguration(c.pools);
        c.prepare();
        ASSERT_TRUE(startDaemon()) << log();

        constexpr long kRequests = 3;
        for (long i = 0; i < kRequests; ++i) ASSERT_EQ(get("/index.html"), 200);
        ASSERT_TRUE(logEventually(c.number)) << log();
        if (c.writing) {
            // Every record the file lost is counted.
            EXPECT_TRUE(daemon_test::eventually([&] { return counted().second == kRequests; })) << log();
        }

        // One message per file, at error level, naming it and the reason.
        const std::vector<std::string> said = messages(c.number);
        std::set<std::string> files;
        std::string aboutTheFile;
        for (const std::string& m : said) {
            EXPECT_THAT(m, HasSubstr(" ERROR ")) << m;
            EXPECT_THAT(m, HasSubstr(c.reason)) << m;
            const std::string before = "The audit file ";
            const size_t at = m.find(before);
            const size_t end = m.find(" could not be ", at);
            ASSERT_NE(end, std::string::npos) << m;
            const std::string file = m.substr(at + before.size(), end - at - before.size());
            EXPECT_TRUE(files.insert(file).second) << "told twice: " << file << "\n" << log();
            if (file == c.file) aboutTheFile = m;
        }
        EXPECT_FALSE(aboutTheFile.empty()) << log();

        const std::pair<long, long> figures = counted();
        if (c.writing) {
            EXPECT_EQ(said.size(), 1u) << log();
            EXPECT_EQ(figures, std::make_pair(0L, kRequests));
        } else {
            // Each file not opened is a sink left away: counted once, its
            // events lost without a further word.
            EXPECT_EQ(figures.first, static_cast<long>(said.size()));
            EXPECT_EQ(figures.second, 0L);
            EXPECT_TRUE(messages("QNFWA4041E").empty()) << log();
        }
        // A reset counts from there.
        EXPECT_EQ(line("stats reset kvweb.audit").errcode, "0x0");
        EXPECT_EQ(counted(), std::make_pair(0L, 0L));
    }
}

TEST_F(AuditFailures, AnAuditDirectoryThatWorksTakesTheRecordsWithoutAWord) {
    ASSERT_TRUE(startDaemon()) << log();
    ASSERT_EQ(get("/index.html"), 200);
    ASSERT_TRUE(daemon_test::eventually([&] {
        return daemon_test::read_file(sinkFile("http.successful")).find("\"event\":109") != std::string::npos;
    })) << log();
    EXPECT_TRUE(messages("QNFWA404").empty()) << log();
    EXPECT_EQ(counted(), std::make_pair(0L, 0L));
    const admin_e2e::Task list = line("stats list");
    EXPECT_THAT("\n" + list.answer + "\n", HasSubstr("\nkvweb.audit\n")) << list.describe();
}

}  // namespace
