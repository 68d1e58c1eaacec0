// Response-time measurement against the test ARM library (libarm4.so in
// tests/arm): registration, the transactions of a request and how they are
// linked, callers' correlators, the reporting switch, and every refusal of
// the library.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "http/server/KxArm.h"
#include "kvtest/msg_capture.h"
#include "server/config/kx_config.h"
#include "webcore/dvw_memory.h"
#include "wns_msgs.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Joins the directory in KV_TEST_BINARY_DIR, or the current directory when that is unset, with the
// name of a library. Nothing checks that the file exists, so the refusal test can also build a
// path to a library that is not there.
std::string library(const char* name) {
    const char* dir = std::getenv("KV_TEST_BINARY_DIR");
    return std::string(dir != nullptr ? dir : ".") + "/proxy-server/arm/" + name;
}

// Gives each test its own settings and its own log, in which the test library records one line per
// call. The tests read it back through calls(), last() and field(). KxArm::setup() is left to each
// test, so that it can first change kxcfg or name a call that is to fail.
class ArmMeasurement : public ::testing::Test {
protected:
    void SetUp() override {
        // The measurement settings below (a library, correlators accepted)
        // must not reach the tests after this one.
        saved_ = kxcfg;
        capture_ = &kvtest::MessageCapture::get();
        char tmpl[] = "/tmp/arm_calls_XXXXXX";
        const int fd = mkstemp(tmpl);
        // Only the unique name is needed: the log is opened by its path from here on. The empty
        // file mkstemp leaves behind means calls() finds an empty log, not a missing one.
        close(fd);
        calls_ = tmpl;
        setenv("ARM_TEST_LOG", calls_.c_str(), 1);
        // A value inherited from the shell that runs the tests would make the library refuse calls
        // that are expected to succeed.
        unsetenv("ARM_TEST_FAIL");
        kxcfg.arm_enable = 1;
        kxcfg.arm_enable_arm = 0;
        kxcfg.arm_report_transactions = 1;
        // library() returns a temporary that is gone after this statement, so the configuration
        // gets a heap copy of the text.
        kxcfg.arm_library = xstrdup(library("libarm4.so").c_str());
        kxcfg.arm_app_group = xstrdup("group");
        // A null instance appears in the log as "instance=-", which the set-up test checks.
        kxcfg.arm_app_instance = nullptr;
    }
    void TearDown() override {
        // Runs while the test's settings and environment are still in place. It also runs after
        // tests that called cleanup() themselves or whose setup() was refused, so it has to cope
        // with measurement that is already off.
        KxArm::cleanup();
        unlink(calls_.c_str());
        // A daemon a later test of this program starts inherits the
        // environment: a failure asked of the test library must not follow it.
        unsetenv("ARM_TEST_FAIL");
        unsetenv("ARM_TEST_LOG");
        kxcfg = saved_;
    }

    // Reads the whole log again on every call, one entry per line in the order written. A result
    // is a snapshot: calls made later do not appear in it.
    std::vector<std::string> calls() {
        std::vector<std::string> out;
        std::ifstream in(calls_);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    // Opening with trunc empties the file, and the temporary stream closes it at once. The path
    // stays the same, so ARM_TEST_LOG remains valid.
    void forgetCalls() { std::ofstream(calls_, std::ios::trunc); }
    // The last call that starts with the text; "" when none does.
    std::string last(const std::string& start) {
        std::string found;
        for (const std::string& line : calls()) {
            // rfind limited to position 0 can match only at the start of the line. Later matches
            // overwrite earlier ones, so the newest call wins.
            if (line.rfind(start, 0) == 0) found = line;
        }
        return found;
    }
    // Takes the text after " name=" up to the next space: for "stop_transaction handle=5 status=0"
    // the field "handle" is "5". The space before the name keeps it from matching the tail of a
    // longer name. A missing field and an empty one both give "".
    static std::string field(const std::string& call, const std::string& name) {
        std::smatch m;
        const std::regex r(" " + name + "=([^ ]*)");
        return std::regex_search(call, m, r) ? m[1].str() : "";
    }
    // A request as the worker takes it from the queue.
    void arrive(KxArm& arm) {
        int64_t arrival = 0;
        // A return of 0 means that no time was obtained. That is handed on beside the value, so
        // the object need not read a meaning into the number itself.
        const bool obtained = KxArm::getWebRequestArrivalTime(&arrival) != 0;
        arm.setWebRequestArrivalTime(obtained, arrival);
    }

    kvtest::MessageCapture* capture_ = nullptr;
    std::string calls_;
    KxConfig saved_;
};

TEST_F(ArmMeasurement, SetupRegistersTheApplicationAndItsTransactions) {
    KxArm::setup();
    ASSERT_TRUE(KxArm::measurementEnabled());
    // ElementsAre fixes both the number and the order of the calls: the application is registered
    // first, then its transactions, and it is started only when all of them are known.
    EXPECT_THAT(calls(), ElementsAre("register_application name=Davrel Vortane 7.0.0",
                                     "register_transaction name=WebRequest",
                                     "register_transaction name=Authenticate",
                                     "register_transaction name=JunctionRequest context0=JunctionName",
                                     "register_transaction name=JunctionPing",
                                     "register_transaction name=EmptyRequest",
                                     "register_transaction name=ICAPRequest context0=ICAPResourceName "
                                     "context1=ICAPMethod",
                                     "start_application group=group instance=-"));
    EXPECT_TRUE(capture_->codes().empty());
    forgetCalls();
    KxArm::cleanup();
    EXPECT_FALSE(KxArm::measurementEnabled());
    // The application is stopped before its registration is destroyed, and cleanup makes no other
    // call.
    EXPECT_THAT(calls(), ElementsAre("stop_application handle=77", "destroy_application"));
}

// Follows one request through a single KxArm. The web request transaction stays open throughout,
// and its correlator is the parent expected of the authentication, junction and ICAP transactions
// started under it.
TEST_F(ArmMeasurement, TransactionsOfARequestAreLinkedByCorrelators) {
    KxArm::setup();
    forgetCalls();
    KxArm arm;
    arrive(arm);
    ASSERT_TRUE(arm.webRequestArrivalObtained());
    // The false selects the HTTP scheme in the URI, and the null says that the caller sent no
    // correlator, so the parent is logged as "-".
    arm.startWebRequestTransaction(false, "www:8080", "/app/x", nullptr);
    ASSERT_TRUE(arm.webRequestTranStarted());
    const std::string web = last("start_transaction tran=WebRequest");
    EXPECT_EQ(field(web, "parent"), "-");
    EXPECT_EQ(field(web, "uri"), "HTTP://www:8080/app/x");
    EXPECT_NE(field(web, "arrival"), "");
    const std::string webCorrelator = field(web, "correlator");

    arm.startAuthenticateTransaction();
    EXPECT_TRUE(arm.authenticateTranStarted());
    // User and URI are given only here, yet the start_transaction line carries them: the start
    // method takes just an arrival time, and start and stop are both reported once authentication
    // ends. The second argument, true, gives the HTTPS scheme.
    arm.stopAuthenticateTransaction(false, true, "bob", "www:8080", "/app/x");
    const std::string authn = last("start_transaction tran=Authenticate");
    EXPECT_EQ(field(authn, "parent"), webCorrelator);
    EXPECT_EQ(field(authn, "uri"), "HTTPS://www:8080/app/x");
    EXPECT_EQ(field(authn, "user"), "bob");
    EXPECT_EQ(last("stop_transaction"), "stop_transaction handle=" + field(authn, "handle") + " status=0");
    // A skipped authentication reports nothing.
    const size_t before = calls().size();
    arm.startAuthenticateTransaction();
    arm.stopAuthenticateTransaction(true, false, "bob", "www", "/");
    EXPECT_FALSE(arm.authenticateTranStarted());
    EXPECT_EQ(calls().size(), before + 1);  // the arrival time only

    arm.startJunctionRequestTransaction("/jct", true, false, "bob", "backend", "/r");
    ASSERT_TRUE(arm.junctionRequestTranStarted());
    const std::string first = last("start_transaction tran=JunctionRequest");
    EXPECT_EQ(field(first, "parent"), webCorrelator);
    EXPECT_EQ(field(first, "uri"), "HTTPS://backend/r");
    EXPECT_EQ(field(first, "value0"), "/jct");
    char* text = arm.getJunctionRequestCorrelatorAsString();
    ASSERT_NE(text, nullptr);
    // The text form is the first 24 hexadecimal digits, that is 12 bytes, of the correlator the
    // library logged. The comparison is with a std::string, so it compares the characters and not
    // the pointers.
    EXPECT_EQ(text, field(first, "correlator").substr(0, 24));
    EXPECT_TRUE(std::regex_match(text, std::regex("[0-9a-f]{24}")));
    // The returned string belongs to the caller and is released with free().
    std::free(text);
    // A second attempt ends the first as failed.
    arm.startJunctionRequestTransaction("/jct", false, true, nullptr, nullptr, "/file");
    EXPECT_EQ(last("stop_transaction"), "stop_transaction handle=" + field(first, "handle") + " status=2");
    EXPECT_EQ(field(last("start_transaction tran=JunctionRequest"), "uri"), "FILE:///file");
    arm.stopJunctionRequestTransaction(0);
    EXPECT_FALSE(arm.junctionRequestTranStarted());
    // Without a running junction transaction the result is null, not an empty string.
    EXPECT_EQ(arm.getJunctionRequestCorrelatorAsString(), nullptr);

    arm.startICAPRequestTransaction("scanner", "icap://scan/req", "REQMOD");
    const std::string icap = last("start_transaction tran=ICAPRequest");
    EXPECT_EQ(field(icap, "parent"), webCorrelator);
    // The values follow the order of the names registered at set-up: context0 is ICAPResourceName
    // and context1 is ICAPMethod.
    EXPECT_EQ(field(icap, "value0"), "scanner");
    EXPECT_EQ(field(icap, "value1"), "REQMOD");
    arm.stopICAPRequestTransaction(0);

    arm.stopWebRequestTransaction();
    EXPECT_FALSE(arm.webRequestTranStarted());
    EXPECT_EQ(last("stop_transaction"), "stop_transaction handle=" + field(web, "handle") + " status=0");
    EXPECT_TRUE(capture_->codes().empty());
}

// A caller's correlator arrives as hexadecimal text. A valid one becomes the parent, in lower
// case; a refused one costs a warning, but the transaction still starts, without a parent. The
// refused cases are an odd number of digits, a single byte, characters that are not hexadecimal,
// and 1026 digits, which make 513 bytes.
TEST_F(ArmMeasurement, CallersCorrelator) {
    kxcfg.arm_accept_correlators = 1;
    KxArm::setup();
    struct Case {
        std::string text;
        std::string parent;  // the start of the parent passed, "-" for none
    } const cases[] = {
        {"aBcD", "abcd"},
        {"0123456789ABCDEF", "0123456789abcdef"},
        {"abc", "-"},
        {"ab", "-"},
        {"abzz", "-"},
        {std::string(1026, 'a'), "-"},
    };
    for (const Case& c : cases) {
        // Drops the warning of the case before, because the codes are compared exactly.
        capture_->clear();
        KxArm arm;
        arrive(arm);
        arm.startWebRequestTransaction(false, "h", "/", c.text.c_str());
        EXPECT_TRUE(arm.webRequestTranStarted());
        const std::string parent = field(last("start_transaction tran=WebRequest"), "parent");
        EXPECT_THAT(parent, StartsWith(c.parent)) << c.text.substr(0, 20);
        const bool invalid = c.parent == "-";
        EXPECT_EQ(capture_->codes(), invalid ? std::vector<unsigned long>{QNFNS1360W} : std::vector<unsigned long>{})
            << c.text.substr(0, 20);
        arm.stopWebRequestTransaction();
    }
}

TEST_F(ArmMeasurement, ReportingSwitch) {
    EXPECT_EQ(KxArm::startTransactionReporting(), QNFNS1368W);  // measurement off
    KxArm::setup();
    // SetUp asks for reporting, so setup() has already switched it on and a second start is
    // refused. Stopping twice is refused in the same way.
    EXPECT_EQ(KxArm::startTransactionReporting(), QNFNS1365W);
    EXPECT_EQ(KxArm::stopTransactionReporting(), 0u);
    EXPECT_EQ(KxArm::stopTransactionReporting(), QNFNS1366W);

    // With reporting off no arrival time is taken and nothing starts.
    forgetCalls();
    KxArm arm;
    arrive(arm);
    EXPECT_FALSE(arm.webRequestArrivalObtained());
    arm.startWebRequestTransaction(false, "h", "/", nullptr);
    arm.startEmptyRequestTransaction();
    EXPECT_FALSE(arm.webRequestTranStarted());
    EXPECT_TRUE(calls().empty());

    EXPECT_EQ(KxArm::startTransactionReporting(), 0u);
    KxArm next;
    arrive(next);
    next.startEmptyRequestTransaction();
    // An empty request uses the same state as a web request: webRequestTranStarted() reports it
    // and stopWebRequestTransaction() ends it. It starts without a correlator.
    EXPECT_TRUE(next.webRequestTranStarted());
    EXPECT_EQ(field(last("start_transaction tran=EmptyRequest"), "correlator"), "-");
    next.stopWebRequestTransaction();
}

// Each case lets setup() get one step further before it is refused: loading the library, finding
// its functions, registering the application, registering a transaction, starting the application.
// Every refusal must give exactly one message and leave setup() fit to be called again.
TEST_F(ArmMeasurement, StartUpRefusalsSwitchMeasurementOff) {
    struct Case {
        std::string library;
        const char* fail;
        unsigned long message;
        const char* insert;  // expected in the message text
    } const cases[] = {
        {library("no-such-libarm4.so"), "", QNFNS1367W, "no-such-libarm4.so"},
        {library("libarm4_incomplete.so"), "", QNFNS1351W, "arm_get_correlator_length"},
        {library("libarm4.so"), "arm_register_application", QNFNS1352W, "test library error -42"},
        {library("libarm4.so"), "arm_register_transaction:JunctionRequest", QNFNS1353W, "JunctionRequest"},
        {library("libarm4.so"), "arm_start_application", QNFNS1354W, "-42"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.library + " " + c.fail);
        capture_->clear();
        forgetCalls();
        // The value names the function to refuse, and a name after the colon narrows it to one
        // transaction: with ":JunctionRequest" the registrations of WebRequest and Authenticate
        // before it still succeed.
        setenv("ARM_TEST_FAIL", c.fail, 1);
        kxcfg.arm_library = xstrdup(c.library.c_str());
        KxArm::setup();
        EXPECT_FALSE(KxArm::measurementEnabled());
        EXPECT_EQ(capture_->codes(), std::vector<unsigned long>{c.message});
        EXPECT_THAT(capture_->textOf(c.message), HasSubstr(c.insert));
        KxArm arm;
        arrive(arm);
        arm.startWebRequestTransaction(false, "h", "/", nullptr);
        EXPECT_FALSE(arm.webRequestTranStarted());
        // A refusal after the registration takes the application back.
        if (c.message == QNFNS1353W || c.message == QNFNS1354W) {
            // With QNFNS1352W the registration itself was refused, so there is no application to
            // destroy.
            EXPECT_EQ(calls().back(), "destroy_application");
        }
    }
}

TEST_F(ArmMeasurement, FailingCallsLeaveTransactionsUnreported) {
    struct Case {
        const char* fail;
        unsigned long message;
    } const cases[] = {
        {"arm_get_arrival_time", QNFNS1358W},
        {"arm_start_transaction:WebRequest", QNFNS1361W},
        {"arm_start_transaction:JunctionRequest", QNFNS1361W},
        {"arm_stop_transaction", QNFNS1362W},
        {"arm_get_correlator_length", QNFNS1359W},
    };
    // Registration is done before a failure is asked for, so the cases below hit only the calls
    // made for a request.
    KxArm::setup();
    ASSERT_TRUE(KxArm::measurementEnabled());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fail);
        setenv("ARM_TEST_FAIL", c.fail, 1);
        capture_->clear();
        KxArm arm;
        arrive(arm);
        arm.startWebRequestTransaction(false, "h", "/", nullptr);
        arm.startJunctionRequestTransaction("/j", false, false, nullptr, "b", "/");
        char* text = arm.getJunctionRequestCorrelatorAsString();
        // The text is null when no junction transaction started, which free() accepts.
        std::free(text);
        arm.stopJunctionRequestTransaction(0);
        arm.stopWebRequestTransaction();
        // Holds for a refused arm_stop_transaction too: the object forgets the transaction even if
        // the library would not end it.
        EXPECT_FALSE(arm.webRequestTranStarted());
        EXPECT_FALSE(arm.junctionRequestTranStarted());
        const std::vector<unsigned long> codes = capture_->codes();
        ASSERT_FALSE(codes.empty());
        // One failure can be met more than once in the sequence, for example when both
        // transactions are stopped, so the number of messages is left open but not their code. The
        // check for an empty list keeps this loop from passing without a look at anything.
        for (unsigned long code : codes) EXPECT_EQ(code, c.message);
    }
    unsetenv("ARM_TEST_FAIL");
    // Stopping the application and taking it back are only warned about.
    for (const auto& [fail, message] : {std::pair<const char*, unsigned long>{"arm_stop_application", QNFNS1356W},
                                        {"arm_destroy_application", QNFNS1357W}}) {
        // The cleanup() of the first pass takes the application back, so the second pass must
        // register again before there is anything to destroy.
        KxArm::setup();
        setenv("ARM_TEST_FAIL", fail, 1);
        capture_->clear();
        KxArm::cleanup();
        EXPECT_EQ(capture_->codes(), std::vector<unsigned long>{message});
        unsetenv("ARM_TEST_FAIL");
    }
}

}  // namespace
