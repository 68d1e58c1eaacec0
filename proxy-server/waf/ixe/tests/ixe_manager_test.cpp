// The inspection link inside one process, with the test engine: what a link
// that is off does, the request line found across reads, findings that drop
// or block, blocked addresses (also by "x-forwarded-for"), handles per
// worker thread, audit records written at once or coalesced, and the
// watchdog and exception ends of the process.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "http/server/h_s_t.h"
#include "ixe_test_support.h"
#include "wad_msgs.h"
#include "waf/ixe/KXIxeConfig.h"
#include "waf/ixe/KXIxeConnection.h"
#include "waf/ixe/KXIxeMgr.h"
#include "waf/ixe/KXIxeStatistics.h"

namespace {

using ixe_test::Scratch;
using ixe_test::TestConnector;

// Zero means that the link raised no objection. The response status also stays zero when the
// request failed, since serve() then sends no response, so check the request status first.
struct Served {
    unsigned long request = 0;   // status of the request's read
    unsigned long response = 0;  // status of the response's write
};

// One request through the link as the worker serves it: the inspection is
// made, lent the thread's handle, fed the request (in the given reads) and
// a response, and deleted.
Served serve(KxConnector* connector, const std::vector<std::string>& reads, const char* user = nullptr,
             const char* agent = nullptr, const std::string& response = "HTTP/1.1 200 OK\r\n\r\n") {
    // This and the two strings below are declared before the inspection and outlive it: the
    // request structure holds bare pointers into the strings.
    h_s_t h;
    h.connector = connector;
    h.request_time.time = static_cast<int64_t>(std::time(nullptr));
    std::string userText = user != nullptr ? user : "";
    std::string agentText = agent != nullptr ? agent : "";
    // Null stands for a request without a user, which is not the same as an empty name. The local
    // strings exist because the field needs writable characters.
    h.user_name = user != nullptr ? userText.data() : nullptr;
    h.user_agent = agent != nullptr ? agentText.data() : nullptr;
    auto* inspection = new KXIxeConnection();
    // An EXPECT, since ASSERT cannot be used in a function that returns a value. If the handle is
    // refused, the failure is recorded and the request is still fed.
    EXPECT_EQ(KXIxeMgr::theIxeMgr()->initializeHandle(&h, inspection), 0u);
    Served out;
    for (const std::string& read : reads) {
        out.request = inspection->addRequestData(read.data(), read.size());
        // The first failing read ends the request, as a dropped connection would: later reads and
        // the response are not fed.
        if (out.request != 0) break;
    }
    if (out.request == 0) out.response = inspection->addResponseData(response.data(), response.size());
    // Deleting the inspection gives the thread's handle back; a handle still in use would hold up
    // the shutdown in TearDown.
    delete inspection;
    return out;
}

class IxeManager : public ::testing::Test {
protected:
    void SetUp() override { capture_ = &ixe_test::fresh_capture(); }
    // The manager outlives the test, so it is shut down here even when an assertion ended the test
    // early. Some tests have already called shutdown themselves, so a second call must do no harm.
    void TearDown() override { mgr()->shutdown(); }
    static KXIxeMgr* mgr() { return KXIxeMgr::theIxeMgr(); }
    // The engine's counters are found through the path of the loaded copy, so read them between
    // start() and shutdown().
    ObrelProbe* probe() const { return ixe_test::probe_of(scratch_.copyPath()); }
    // A failed ASSERT in here leaves start() only, not the test that called it. Tests that expect
    // a refused start call initialize directly.
    void start(const std::vector<std::string>& more = {}, const std::string& extra = "") {
        ASSERT_EQ(mgr()->initialize(scratch_.write(more, extra).c_str()), 0u);
        ASSERT_TRUE(mgr()->isEnabled());
    }
    kvtest::MessageCapture* capture_ = nullptr;
    Scratch scratch_;
};

TEST_F(IxeManager, ALinkThatIsOffAcceptsEverythingAndInspectsNothing) {
    // Before any start, and after a start with the link off.
    for (int round = 0; round < 2; ++round) {
        // The first round leaves the manager as it is, perhaps already used and shut down by an
        // earlier test; the second starts it with the link off. Both must behave alike.
        if (round == 1) {
            ixe_test::write_file(scratch_.config(), "[IXE]\nixe-enabled = no\n");
            ASSERT_EQ(mgr()->initialize(scratch_.config().c_str()), 0u);
        }
        EXPECT_FALSE(mgr()->isEnabled());
        TestConnector connector;
        EXPECT_TRUE(mgr()->shouldAcceptConnection(&connector));
        EXPECT_TRUE(mgr()->shouldAcceptConnection("10.0.0.1"));
        KXIxeConnection inspection;
        h_s_t h;
        EXPECT_EQ(mgr()->initializeHandle(&h, &inspection), 0u);
        const char request[] = "GET /app/../x HTTP/1.1\r\n\r\n";
        // The size less one leaves out the literal's terminating zero. The path holds "../", yet
        // the state stays 0: the request is not even parsed.
        EXPECT_EQ(inspection.addRequestData(request, sizeof request - 1), 0u);
        EXPECT_EQ(inspection.parseState(), 0);
        EXPECT_EQ(mgr()->handleCount(), 0u);
    }
    EXPECT_FALSE(std::filesystem::exists(scratch_.copyPath()));
}

TEST_F(IxeManager, TheRequestLineIsFoundAcrossReadsAndFedOnceInOrder) {
    start({"ixe-resource-rule = +/a/*"});
    TestConnector connector;
    h_s_t h;
    h.connector = &connector;
    KXIxeConnection inspection;
    ASSERT_EQ(mgr()->initializeHandle(&h, &inspection), 0u);
    // The states run 0, 1, 2: "GE" may still be part of a method, "T /a/b" ends the method but the
    // path could go on, and the third read completes the line. Only then can the resource rule be
    // applied, so the engine gets no connection earlier.
    const std::string reads[] = {"GE", "T /a/b", " HTTP/1.1\r\nHost: x\r\n\r\n"};
    EXPECT_EQ(inspection.addRequestData(reads[0].data(), reads[0].size()), 0u);
    EXPECT_EQ(inspection.parseState(), 0);
    EXPECT_FALSE(inspection.connected());
    EXPECT_EQ(inspection.addRequestData(reads[1].data(), reads[1].size()), 0u);
    EXPECT_EQ(inspection.parseState(), 1);
    EXPECT_FALSE(inspection.connected());
    EXPECT_EQ(inspection.addRequestData(reads[2].data(), reads[2].size()), 0u);
    EXPECT_EQ(inspection.parseState(), 2);
    ASSERT_TRUE(inspection.connected());
    ASSERT_NE(probe(), nullptr);
    // The first two reads were held back until the rule was decided, then handed over ahead of the
    // third, without loss or repetition.
    EXPECT_EQ(std::string(probe()->lastRequest), reads[0] + reads[1] + reads[2]);
    // An empty read is accepted and adds nothing: the total stays at 2 + 6 + 22 = 30 bytes.
    EXPECT_EQ(inspection.addRequestData("", 0), 0u);
    EXPECT_EQ(probe()->requestBytes.load(), static_cast<long>((reads[0] + reads[1] + reads[2]).size()));
}

TEST_F(IxeManager, ResourcesTheRulesLeaveOutNeverReachTheEngine) {
    start({"ixe-http-parameter = obrel.match.2000999:a.gif"});
    TestConnector connector;
    // Taken as a baseline, so that the checks below count only the connections made by these two
    // requests.
    const long connections = probe()->connections.load();
    const Served images = serve(&connector, {"GET /images/a.gif HTTP/1.1\r\n\r\n"});
    EXPECT_EQ(images.request, 0u);
    EXPECT_EQ(images.response, 0u);
    EXPECT_EQ(probe()->connections.load(), connections);
    EXPECT_EQ(probe()->requestBytes.load(), 0);
    // The same file name under another path is a finding. This shows that the pattern works, so
    // the zeros above come from the resource rule and not from a match that could never happen.
    serve(&connector, {"GET /other/a.gif HTTP/1.1\r\n\r\n"});
    EXPECT_EQ(probe()->connections.load(), connections + 1);
    EXPECT_EQ(probe()->findings.load(), 1);
}

TEST_F(IxeManager, AFindingToBlockFailsTheReadAndBlocksTheClientForItsTime) {
    // The pattern "2000*" covers issue 2000123, which "../" raises. The two sections give the same
    // issue different block times, chosen by the requested path.
    start({}, "[ixe-resource:/app/*]\n2000* = block:2\n[ixe-resource:/drop/*]\n2000* = block:0\n");
    TestConnector client("127.0.0.1", 40001);
    TestConnector other("127.0.0.2", 40002);
    // Blocked for 0 seconds: the connection is dropped, the address is not blocked.
    EXPECT_EQ(serve(&client, {"GET /drop/../x HTTP/1.1\r\n\r\n"}).request, QNFAD1210E);
    EXPECT_TRUE(mgr()->shouldAcceptConnection(&client));
    // Blocked for 2 seconds: this address only, whatever its port.
    EXPECT_EQ(serve(&client, {"GET /app/../x HTTP/1.1\r\n\r\n"}).request, QNFAD1210E);
    TestConnector samePlaceOtherPort("127.0.0.1", 50000);
    EXPECT_FALSE(mgr()->shouldAcceptConnection(&client));
    EXPECT_FALSE(mgr()->shouldAcceptConnection(&samePlaceOtherPort));
    EXPECT_TRUE(mgr()->shouldAcceptConnection(&other));
    // A clean request of the same client on the same worker is not failed by
    // the earlier finding.
    EXPECT_EQ(serve(&other, {"GET /app/ok HTTP/1.1\r\n\r\n"}).request, 0u);
    EXPECT_TRUE(ixe_test::eventually([&] { return mgr()->shouldAcceptConnection(&client); }, 10));
    // Copied into a vector so that all four counters are compared, and printed on failure, in one
    // step.
    const auto counts = [&] {
        uint32_t c[4];
        mgr()->statistics()->counts(c);
        return std::vector<uint32_t>(c, c + 4);
    }();
    // Two findings were made; the clean request and the address checks add to none of the
    // counters.
    EXPECT_EQ(counts, (std::vector<uint32_t>{1, 1, 0, 0}));
}

TEST_F(IxeManager, BlockingAgainKeepsTheLatestExpiry) {
    start();
    unsigned char bytes[4] = {10, 1, 2, 3};
    KXIxeNetAddr address(2, bytes, 0);
    mgr()->blockClient(&address, 100);
    // The last call wins, not the longer time: after 100 and then 1, the address is free again in
    // about a second. Were the longer time kept, the wait below would run out.
    mgr()->blockClient(&address, 1);
    KXIxeNetAddr withPort(2, bytes, 8080);
    EXPECT_FALSE(mgr()->shouldAcceptConnection(&withPort));
    EXPECT_TRUE(ixe_test::eventually([&] { return mgr()->shouldAcceptConnection(&address); }, 10));
    // The remaining twelve bytes are zero. Blocking this address must leave the IPv4 one, whose
    // block has just ended, accepted.
    unsigned char six[16] = {0x20, 0x01, 0x0d, 0xb8};
    KXIxeNetAddr v6(10, six, 0);
    mgr()->blockClient(&v6, 100);
    EXPECT_FALSE(mgr()->shouldAcceptConnection(&v6));
    EXPECT_TRUE(mgr()->shouldAcceptConnection(&address));
}

TEST_F(IxeManager, WithTheProxyHeaderOnlyTheClientItNamesFirstIsTested) {
    // With this setting the blocked address is taken from the request's header and no longer from
    // the connection.
    start({"ixe-use-proxy-header = yes"}, "[ixe-resource:/app/*]\n2000* = block:60\n");
    TestConnector front("127.0.0.1", 40003);
    const Served attack =
        serve(&front, {"GET /app/../x HTTP/1.1\r\nX-Forwarded-For: 10.0.0.1, 10.0.0.2\r\n\r\n"});
    EXPECT_EQ(attack.request, QNFAD1210E);
    // The front end itself is never refused; the client it named is.
    EXPECT_TRUE(mgr()->shouldAcceptConnection(&front));
    EXPECT_FALSE(mgr()->shouldAcceptConnection("10.0.0.1"));
    EXPECT_FALSE(mgr()->shouldAcceptConnection(" 10.0.0.1 , 10.0.0.9"));
    EXPECT_TRUE(mgr()->shouldAcceptConnection("10.0.0.2"));
    EXPECT_TRUE(mgr()->shouldAcceptConnection("10.0.0.2, 10.0.0.1"));
    // Text that does not parse as an address matches no blocked client, so it is accepted.
    EXPECT_TRUE(mgr()->shouldAcceptConnection("not an address"));
    EXPECT_TRUE(mgr()->shouldAcceptConnection("::1"));
}

TEST_F(IxeManager, EachWorkerThreadHasItsOwnHandleForLife) {
    start();
    TestConnector connector;
    serve(&connector, {"GET /a HTTP/1.1\r\n\r\n"});
    serve(&connector, {"GET /b HTTP/1.1\r\n\r\n"});
    EXPECT_EQ(mgr()->handleCount(), 1u);
    // A new thread cannot borrow the first one's handle, so a second is made. It still counts
    // after the thread has ended and been joined.
    std::thread other([&] { serve(&connector, {"GET /c HTTP/1.1\r\n\r\n"}); });
    other.join();
    EXPECT_EQ(mgr()->handleCount(), 2u);
    // The engine was told the fixed and the configured parameters, and a
    // response hint for each issue that has one.
    const std::string parameters = probe()->lastParameters;
    // A configured "name:value" reaches the engine as "name=value;", as the match parameter shows.
    for (const char* p : {"ixe.sensor.type.hint=qox7-vortane;", "ixe.maxmemhint=1000;", "obrel.match.2000123=../;",
                          "ixe.sensor.response.hint.2000123=block;", "ixe.sensor.response.hint.2200000=drop;",
                          "ixe.apply=on;"}) {
        EXPECT_NE(parameters.find(p), std::string::npos) << p << " in " << parameters;
    }
    // Searched without a value, so that an empty hint for this issue would be noticed as well.
    EXPECT_EQ(parameters.find("hint.2000999"), std::string::npos);
}

TEST_F(IxeManager, AHandleTheEngineRefusesLeavesTheRequestUninspected) {
    // The coalescer's handle is the one the engine allows.
    start({"ixe-http-parameter = obrel.max-handles:1"});
    TestConnector connector;
    h_s_t h;
    h.connector = &connector;
    KXIxeConnection inspection;
    // The refusal is reported and logged, but the inspection stays usable: the calls below return
    // 0 for a request that would otherwise be a finding.
    EXPECT_EQ(mgr()->initializeHandle(&h, &inspection), QNFAD1207E);
    EXPECT_TRUE(ixe_test::logged(*capture_, QNFAD1207E));
    const char request[] = "GET /app/../x HTTP/1.1\r\n\r\n";
    EXPECT_EQ(inspection.addRequestData(request, sizeof request - 1), 0u);
    EXPECT_EQ(inspection.addResponseData(request, sizeof request - 1), 0u);
    // The coalescer's own handle is not part of this count, and a refused one is not added.
    EXPECT_EQ(mgr()->handleCount(), 0u);
    EXPECT_EQ(probe()->requestBytes.load(), 0);
}

TEST_F(IxeManager, AParameterTheEngineRefusesStopsTheStart) {
    // Called directly because start() insists on success. The message must repeat the parameter as
    // configured, including its second colon.
    EXPECT_EQ(mgr()->initialize(scratch_.write({"ixe-http-parameter = obrel.refuse:1:2"}).c_str()), QNFAD1202E);
    EXPECT_NE(capture_->textOf(QNFAD1202E).find("obrel.refuse:1:2"), std::string::npos);
    EXPECT_FALSE(mgr()->isEnabled());
}

TEST_F(IxeManager, SomeIssuesAreWrittenAtOnceAndTheOthersCoalesced) {
    // Issue 4000000 is coalesced although it lies between two that are written at once, so the
    // choice is not a single threshold; 2999999 tests the number just below that group. The age of
    // 3600 keeps the coalesced issues from being released while the test runs.
    start({"ixe-http-parameter = obrel.match.3000001:now1", "ixe-http-parameter = obrel.match.5950000:now2",
           "ixe-http-parameter = obrel.match.4000000:late1", "ixe-http-parameter = obrel.match.2999999:late2",
           "ixe-coalescer-parameter = obrel.coalesce-age:3600"});
    TestConnector connector;
    for (const char* path : {"/now1", "/now2", "/late1", "/late2"}) {
        serve(&connector, {std::string("GET ") + path + " HTTP/1.1\r\n\r\n"});
    }
    // Waits for the later of the two immediate records. The earlier request's record must then be
    // there already, so the next line checks it without waiting.
    EXPECT_TRUE(ixe_test::eventually([&] { return scratch_.records("<issue id=\"5950000\"").size() == 1; }));
    EXPECT_EQ(scratch_.records("<issue id=\"3000001\"").size(), 1u);
    // The coalesced ones wait in the engine until the flush at shutdown.
    EXPECT_TRUE(ixe_test::eventually([&] { return probe()->coalesced.load() == 2; }));
    EXPECT_TRUE(scratch_.records("<issue id=\"4000000\"").empty());
    // Shut down here rather than in TearDown, since the records below appear only with the flush.
    mgr()->shutdown();
    const std::vector<std::string> late = scratch_.records("<issue id=\"4000000\"");
    ASSERT_EQ(late.size(), 1u);
    // The issue's name from the engine's table is encoded like the rest.
    EXPECT_NE(late[0].find("name=\"Quoted &quot;name&quot; &amp; &lt;more&gt;\""), std::string::npos) << late[0];
    EXPECT_EQ(scratch_.records("<issue id=\"2999999\"").size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(scratch_.copyPath()));
}

TEST_F(IxeManager, AuditEventsAreWrittenOnlyWhenAskedForButAlwaysCounted) {
    // Both rounds run a complete start and shutdown in the same process and differ only in the
    // logging option.
    for (const char* logThem : {"yes", "no"}) {
        start({std::string("ixe-log-audit-events = ") + logThem, "ixe-http-parameter = obrel.audit-on:AUDIT",
               "ixe-http-parameter = obrel.audit-issue:2100000"});
        TestConnector connector;
        // An audit event is not a reason to fail the read, so the status stays 0.
        EXPECT_EQ(serve(&connector, {"GET /AUDIT HTTP/1.1\r\n\r\n"}, "alice", "curl/8").request, 0u);
        uint32_t c[4];
        mgr()->statistics()->counts(c);
        // Also 1 in the second round: the first round's event is not carried over to the next
        // start.
        EXPECT_EQ(c[KXIxeStatisticsRecord::audited], 1u);
        // The log is read only after the shutdown, when nothing can still be waiting to be
        // written; otherwise an empty result in the "no" round would prove little.
        mgr()->shutdown();
        const std::vector<std::string> records = scratch_.records("<issue id=\"2100000\"");
        if (std::string(logThem) == "yes") {
            ASSERT_EQ(records.size(), 1u);
            EXPECT_NE(records[0].find("<events action=\"No Action\" agent=\"curl/8\" user=\"alice\">"
                                      "<event resource=\"/AUDIT\"/></events></issue>"),
                      std::string::npos)
                << records[0];
            // Without this, the record of the "yes" round would be found again in the "no" round.
            std::filesystem::remove(scratch_.auditLog());
        } else {
            EXPECT_TRUE(records.empty());
        }
    }
}

TEST_F(IxeManager, TheEnginesLogLinesBecomeMessageRecords) {
    start();
    // Ends the link first, so that the engine's lines have reached the audit log before it is
    // read.
    mgr()->shutdown();
    const std::vector<std::string> messages = scratch_.records("<message time=\"");
    ASSERT_FALSE(messages.empty());
    EXPECT_NE(messages[0].find("value=\"obrel test engine started\"/>"), std::string::npos) << messages[0];
}

TEST_F(IxeManager, AnEngineCallStuckBeyondTheLimitEndsTheProcess) {
    // The child process runs the test binary afresh up to the statement below, instead of
    // continuing from a fork that would lack the parent's other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The call sleeps 30 seconds against a limit of 1, looked at every second, so the exit with 0
    // is reached only if the watchdog did nothing, and fails the test. Errors are routed to stderr
    // because the pattern is matched against the child's stderr. The pattern also fixes the order:
    // message, crash log, stack.
    EXPECT_EXIT(
        {
            unsigned long st = 0;
            kv_svc_routing("ERROR:STDERR:", &st);
            start({"ixe-max-processing-time = 1", "ixe-watchdog-interval = 1",
                   "ixe-http-parameter = obrel.sleep-on:SLOW", "ixe-http-parameter = obrel.sleep-seconds:30"});
            TestConnector connector;
            serve(&connector, {"GET /SLOW HTTP/1.1\r\n\r\n"});
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGABRT), "QNFAD1208E(.|\n)*obrel-ixe1: crash log written(.|\n)*Stack trace");
}

TEST_F(IxeManager, AnExceptionInsideTheEngineEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exception must not reach serve(): the process ends inside the engine call, and the
    // logged message carries the exception's own text.
    EXPECT_EXIT(
        {
            unsigned long st = 0;
            kv_svc_routing("ERROR:STDERR:", &st);
            start({"ixe-http-parameter = obrel.throw-on:BOOM"});
            TestConnector connector;
            serve(&connector, {"GET /BOOM HTTP/1.1\r\n\r\n"});
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGABRT), "QNFAD1208E.*asked for an exception");
}

// A fault signal on any thread: the engine writes its crash log with the
// signal's context (on the crash reporter's thread, since the handler
// itself makes only the calls a signal handler may), the stack follows,
// and the process ends with SIGABRT.
TEST_F(IxeManager, AFaultSignalEndsTheProcessAfterTheCrashLog) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // raise signals the calling thread, so the fault occurs on a thread the manager knows nothing
    // of. The process must still end with SIGABRT and not with the SIGSEGV that was raised.
    EXPECT_EXIT(
        {
            start();
            std::thread([] { raise(SIGSEGV); }).join();
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGABRT), "crash log written \\(with context\\)(.|\n)*Stack trace: \n.*0x");
}

// A crash log that never comes back does not keep the process alive.
TEST_F(IxeManager, AFaultEndsTheProcessEvenWhenTheCrashLogHangs) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The variable is set in the child only, so other tests do not see it, and before start() so
    // that the engine finds it whenever it looks. Only the stack is expected, as the hanging crash
    // log may print nothing.
    EXPECT_EXIT(
        {
            setenv("OBREL_CRASH_LOG_HANGS", "1", 1);
            start();
            raise(SIGBUS);
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGABRT), "Stack trace");
}

TEST_F(IxeManager, ShutdownWaitsForAHandleInUseThenGoesOn) {
    start();
    TestConnector connector;
    h_s_t h;
    h.connector = &connector;
    auto* inspection = new KXIxeConnection();
    // Must stay ahead of the thread: a fatal failure returns at once, and destroying a thread that
    // was not joined would end the whole test program.
    ASSERT_EQ(mgr()->initializeHandle(&h, inspection), 0u);
    std::atomic<bool> returned{false};
    // The flag is set before the handle is given back. If shutdown returned without waiting, it
    // would do so some 300 milliseconds early and the flag would still be false.
    std::thread worker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        returned = true;
        // The request ends: its inspection gives the handle back.
        inspection->disconnect();
    });
    mgr()->shutdown();
    EXPECT_TRUE(returned.load());
    // Shutdown may return while the worker is still inside disconnect(), so the inspection can be
    // deleted only after the join.
    worker.join();
    delete inspection;
    EXPECT_FALSE(mgr()->isEnabled());
}

}  // namespace
