// The coalescer and the logger: findings of one issue and intruder merged
// into one record, newest first, with what they share written once; texts
// encoded; and the engine's flush written out at shutdown.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "ixe_test_support.h"
#include "wad_msgs.h"
#include "waf/ixe/KXIxeCoalescer.h"
#include "waf/ixe/KXIxeConfig.h"
#include "waf/ixe/KXIxeEventData.h"
#include "waf/ixe/KXIxeLibrary.h"
#include "waf/ixe/KXIxeLogger.h"
#include "waf/ixe/KXIxeStatistics.h"

namespace {

using ixe_test::Scratch;

// Builds a direct finding: the record starts zeroed and no proxy flag is set, so the test engine
// tells intruders apart by the address given here. Victim and ports are the same for all findings.
IxeReportEventStruct finding(unsigned issue, const char* intruder) {
    IxeReportEventStruct r{};
    r.issue = issue;
    r.family = IXE_FAMILY_IPV4;
    inet_pton(AF_INET, "127.0.0.1", r.victimV4);
    inet_pton(AF_INET, intruder, r.intruderV4);
    r.victimPort = 80;
    r.intruderPort = 40000;
    char text[] = "finding text";
    r.text = text;  // duplicated when queued
    return r;
}

// Sets up what a coalescer needs: a configuration, a logger writing to the scratch directory and a
// loaded test engine. Each test creates its own coalescer as a local, which is therefore destroyed
// before these members.
class IxeCoalescing : public ::testing::Test {
protected:
    void SetUp() override {
        capture_ = &ixe_test::fresh_capture();
        // An age of 3600 seconds keeps the engine from reporting by age during a test, so with
        // this configuration a record comes from the flush at shutdown.
        ASSERT_EQ(config_.load(scratch_.write({"ixe-coalescer-parameter = obrel.coalesce-age:3600"}).c_str()), 0u);
        ASSERT_EQ(logger_.initialize(&config_), 0u);
        ASSERT_EQ(library_.load(scratch_.dist().c_str(), (scratch_.dir() + "/run").c_str()), 0u);
        // The null logger makes the test engine drop its own log lines.
        library_.qwrtInitialize(nullptr, nullptr, nullptr);
    }
    kvtest::MessageCapture* capture_ = nullptr;
    Scratch scratch_;
    KXIxeConfig config_;
    KXIxeLogger logger_;
    KXIxeLibrary library_;
    KXIxeStatistics statistics_;
};

// Follows four findings through the queue, the engine and the logger. Three share issue and
// intruder and must give one record; the fourth has another intruder and gives its own.
TEST_F(IxeCoalescing, FindingsOfOneIssueAndIntruderBecomeOneRecordNewestFirst) {
    KXIxeCoalescer coalescer;
    // Queued before the coalescer's thread runs: one batch, handed to the
    // engine newest first.
    IxeReportEventStruct r = finding(2000123, "10.9.8.7");
    // The user name holds quotes and an ampersand, to show below that they are encoded in the
    // attributes.
    coalescer.addIssue(&r, "bob \"the\" & co", "agent/1", "/app/1", KXIxeConfig::Block);
    coalescer.addIssue(&r, "bob \"the\" & co", "agent/1", "/app/2", KXIxeConfig::Block);
    coalescer.addIssue(&r, "carol", "agent/1", "/app/<3>", KXIxeConfig::Ignore);
    IxeReportEventStruct other = finding(2000123, "10.9.8.6");
    coalescer.addIssue(&other, "dave", "", "/elsewhere", KXIxeConfig::Block);
    ASSERT_EQ(coalescer.initialize(&library_, &config_, &logger_, &statistics_), 0u);
    ObrelProbe* probe = ixe_test::probe_of(scratch_.copyPath());
    ASSERT_NE(probe, nullptr);
    // The exact count relies on the counters of this loaded copy starting at zero. Once all four
    // findings are in the engine, the next check shows that none has been written yet.
    EXPECT_TRUE(ixe_test::eventually([&] { return probe->coalesced.load() == 4; }));
    EXPECT_TRUE(scratch_.records("<issue ").empty());
    // The shutdown flushes what the engine holds, and it is written before
    // the sink goes.
    std::future<void> stopped = std::async(std::launch::async, [&] { coalescer.shutdown(); });
    EXPECT_EQ(stopped.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the shutdown hangs";
    stopped.get();
    // The coalescer is shut down first, since its flush still writes through the logger; the
    // records are read after both.
    logger_.shutdown();

    const std::vector<std::string> merged = scratch_.records("intruder=\"10.9.8.7:40000\"");
    ASSERT_EQ(merged.size(), 1u);
    // The start time differs from run to run, so it is cut out of the record itself: 7 is the
    // length of start=" and the value ends before the quote ahead of intruder. Carol's finding,
    // the newest, gives the shared attributes; bob's events then repeat user and action, which
    // differ, but not the agent, which is the same.
    EXPECT_EQ(merged[0],
              "<issue id=\"2000123\" name=\"Path traversal\" start=\"" +
                  merged[0].substr(merged[0].find("start=\"") + 7, merged[0].find("\" intruder") -
                                                                        merged[0].find("start=\"") - 7) +
                  "\" intruder=\"10.9.8.7:40000\" victim=\"127.0.0.1:80\">"
                  "<events action=\"Ignore\" agent=\"agent/1\" user=\"carol\">"
                  "<event resource=\"/app/&lt;3&gt;\"/>"
                  "<event resource=\"/app/2\" user=\"bob &quot;the&quot; &amp; co\" action=\"Block\"/>"
                  "<event resource=\"/app/1\" user=\"bob &quot;the&quot; &amp; co\" action=\"Block\"/>"
                  "</events></issue>");
    const std::vector<std::string> single = scratch_.records("intruder=\"10.9.8.6:40000\"");
    ASSERT_EQ(single.size(), 1u);
    // The empty agent leaves no agent attribute at all.
    EXPECT_NE(single[0].find("<events action=\"Block\" user=\"dave\"><event resource=\"/elsewhere\"/>"),
              std::string::npos)
        << single[0];
}

// Uses a second configuration with an age of 0, so the first ageing call reports the finding. The
// logger is still the fixture's, so the record is looked for in scratch_, while the local scratch
// holds just the configuration.
TEST_F(IxeCoalescing, AgedFindingsAreReportedWithoutAFlush) {
    Scratch scratch;
    KXIxeConfig config;
    ASSERT_EQ(config.load(scratch.write({"ixe-coalescer-parameter = obrel.coalesce-age:0"}).c_str()), 0u);
    KXIxeCoalescer coalescer;
    ASSERT_EQ(coalescer.initialize(&library_, &config, &logger_, &statistics_), 0u);
    IxeReportEventStruct r = finding(4000000, "10.9.8.5");
    // Added after the start, unlike in the test above, so it reaches a thread that is already
    // running.
    coalescer.addIssue(&r, "", "", "/aged", KXIxeConfig::Ignore);
    // The next idle wait of the thread ages the engine's coalescer.
    EXPECT_TRUE(ixe_test::eventually([&] { return scratch_.records("resource=\"/aged\"").size() == 1; }));
    coalescer.shutdown();
}

TEST_F(IxeCoalescing, ASingleRecordNamesTheIssueUnknownWhenNoTableHasIt) {
    // Goes straight to the logger without a coalescer; the start value 5 is known here, so the
    // whole record can be compared.
    EXPECT_EQ(logger_.auditIssue("u", "a", "/r", 5, 123456, "No Action", "1.2.3.4", "5.6.7.8"), 0u);
    logger_.shutdown();
    const std::vector<std::string> records = scratch_.records("<issue id=\"123456\"");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0],
              "<issue id=\"123456\" name=\"unknown\" start=\"5\" intruder=\"1.2.3.4\" victim=\"5.6.7.8\">"
              "<events action=\"No Action\" agent=\"a\" user=\"u\"><event resource=\"/r\"/></events></issue>");
    // Without a sink nothing can be written, and the caller hears so.
    EXPECT_NE(logger_.auditIssue("u", "a", "/r", 5, 1, "No Action", "", ""), 0u);
}

TEST(IxeLogger, EngineTextIsEncodedAndItsLastLineFeedDropped) {
    Scratch scratch;
    KXIxeConfig config;
    ASSERT_EQ(config.load(scratch.write().c_str()), 0u);
    KXIxeLogger logger;
    ASSERT_EQ(logger.initialize(&config), 0u);
    // vlog takes a va_list, so this wrapper turns ordinary arguments into one.
    auto vlog = [&](const char* format, ...) {
        va_list args;
        va_start(args, format);
        const unsigned long st = logger.vlog(format, args);
        va_end(args);
        return st;
    };
    EXPECT_EQ(vlog("engine said \"%s\" & <%d>\n", "hi", 5), 0u);
    EXPECT_EQ(vlog("\n"), 0u);
    logger.shutdown();
    const std::vector<std::string> lines = ixe_test::lines_of(scratch.auditLog());
    ASSERT_EQ(lines.size(), 2u);
    // The arguments are put in before the text is encoded: <%d> with 5 becomes &lt;5&gt;. The line
    // feed at the end of the format is gone.
    EXPECT_NE(lines[0].find("value=\"engine said &quot;hi&quot; &amp; &lt;5&gt;\"/>"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].rfind("<message time=\"", 0), 0u);
    // A format of one line feed alone is kept as it is.
    EXPECT_NE(lines[1].find("value=\"\\n\"/>"), std::string::npos) << lines[1];
}

TEST(IxeLogger, AnAgentTheLoggingLibraryRefusesStopsTheStart) {
    Scratch scratch;
    kvtest::MessageCapture& capture = ixe_test::fresh_capture();
    KXIxeConfig config;
    std::string text = ixe_test::read_file(scratch.write());
    const size_t at = text.find("ixe-log-cfg = ");
    // Replaces the whole entry up to its line end. The configuration itself loads with this value;
    // the refusal comes when the logger starts.
    text.replace(at, text.find('\n', at) - at, "ixe-log-cfg = STDOUT:");
    ixe_test::write_file(scratch.config(), text);
    ASSERT_EQ(config.load(scratch.config().c_str()), 0u);
    KXIxeLogger logger;
    EXPECT_EQ(logger.initialize(&config), QNFAD1202E);
    EXPECT_NE(capture.textOf(QNFAD1202E).find("STDOUT:"), std::string::npos);
}

}  // namespace
