// vortaned's response-time measurement with the test ARM library (which
// records its calls to a file) and the echo back end: the transactions of
// proxied requests, the correlator sent to the back end, callers'
// correlators, and a library that is missing or incomplete.
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "jct_e2e_support.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The tests run the daemon with an ARM library that writes its calls as text lines to a file, and
// compare those lines with what clients and the back end saw. The fixture's start() writes the
// stanza and passes the file's path in ARM_TEST_LOG; calls() then reads the file afresh and
// filters it by prefix, and field() takes single values out of a line. Records are joined by
// value: a junction request's parent is its web request's correlator, and a handle ties a start to
// its stop. Since records can arrive after the response, tests poll before judging them.
std::string library(const char* name) {
    return daemon_test::Instance::binary("proxy-server/arm/") + name;
}

// Returns the text between " name=" and the next blank: "handle" in "stop_transaction handle=7
// status=0" gives "7". The leading blank keeps a name from matching the tail of a longer one. A
// missing field and an empty one both give "", and the name goes into the pattern unescaped.
std::string field(const std::string& call, const std::string& name) {
    std::smatch m;
    const std::regex r(" " + name + "=([^ ]*)");
    return std::regex_search(call, m, r) ? m[1].str() : "";
}

class ArmDaemon : public jct_e2e::JunctionTest {
  protected:
    void SetUp() override {
        JunctionTest::SetUp();
        if (IsSkipped()) return;
        jct_e2e::Backend& b = addBackend("b1");
        junction("/demo", jct_e2e::junctionXml("/demo", "tcp", {jct_e2e::server(1, b.port())}));
        calls_ = scratch_ + "/arm-calls.log";
    }
    // The stanza has to be in place before the daemon starts, so tests call this instead of
    // startDaemon.
    bool start(const std::vector<std::string>& arm) {
        instance_.setStanza("arm", arm);
        return startDaemon({{"ARM_TEST_LOG", calls_}});
    }
    // Keeps the order of the file, which the tests rely on to pair and order records; the empty
    // default prefix matches every line.
    std::vector<std::string> calls(const std::string& start = "") const {
        std::vector<std::string> out;
        std::istringstream in(daemon_test::read_file(calls_));
        for (std::string line; std::getline(in, line);) {
            if (line.rfind(start, 0) == 0) out.push_back(line);
        }
        return out;
    }
    std::string calls_;
};

TEST_F(ArmDaemon, ProxiedRequestsAreMeasuredAndTheBackEndGetsTheCorrelator) {
    ASSERT_TRUE(start({"enable = yes", "library = " + library("libarm4.so"), "report-transactions = yes",
                       "app-group = web", "app-instance = one"}))
        << log();
    EXPECT_THAT(log(), HasSubstr("QNFNS1355I"));
    EXPECT_THAT(log(), Not(HasSubstr("will be disabled")));
    EXPECT_EQ(calls("register_transaction").size(), 6u);
    EXPECT_EQ(calls("start_application"), std::vector<std::string>{"start_application group=web instance=one"});

    jct_e2e::Client client(port());
    std::vector<std::string> sent;
    for (const char* path : {"/demo/one", "/demo/two"}) {
        const jct_e2e::Response r = client.get(path);
        ASSERT_EQ(r.status, 200) << r.describe();
        const jct_e2e::Echo echo(r.body);
        // The echo back end returns the headers it was sent, which shows the correlator as it
        // travelled.
        sent.push_back(echo.value("arm_correlator"));
    }
    // The worker stops the web request after the response is out.
    ASSERT_TRUE(daemon_test::eventually([&] { return calls("stop_transaction").size() >= 4; }, 30));

    // The readiness probe's connection brought no request: only requests
    // with a path are looked at.
    std::vector<std::string> web;
    for (const std::string& call : calls("start_transaction tran=WebRequest")) {
        if (field(call, "uri").find("/demo/") != std::string::npos) web.push_back(call);
    }
    const std::vector<std::string> junctions = calls("start_transaction tran=JunctionRequest");
    // Both sizes are asserted, not just expected, because the loop below indexes the vectors. The
    // requests were sent one after the other, so position i in each list belongs to the same
    // request.
    ASSERT_EQ(web.size(), 2u);
    ASSERT_EQ(junctions.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const std::string host = "127.0.0.1:" + std::to_string(port());
        EXPECT_EQ(field(web[i], "uri"), "HTTP://" + host + (i == 0 ? "/demo/one" : "/demo/two"));
        // The client sent no correlator, so the web request is the root of its chain.
        EXPECT_EQ(field(web[i], "parent"), "-");
        EXPECT_EQ(field(junctions[i], "parent"), field(web[i], "correlator"));
        EXPECT_EQ(field(junctions[i], "value0"), "/demo");
        // The junction request is recorded with the back end's view of the path: /demo/one has
        // become /one.
        EXPECT_EQ(field(junctions[i], "uri"), std::string("HTTP://127.0.0.1") + (i == 0 ? "/one" : "/two"));
        // The back end received the junction request's correlator, in
        // lower-case hexadecimal.
        EXPECT_TRUE(std::regex_match(sent[i], std::regex("[0-9a-f]{24}"))) << sent[i];
        // The header carries 24 digits, so only that much of the recorded correlator is compared.
        EXPECT_EQ(sent[i], field(junctions[i], "correlator").substr(0, 24));
        // The junction request ends (good) before its web request.
        const std::vector<std::string> stops = calls("stop_transaction");
        // Searches for the whole line including status=0, so a transaction stopped with another
        // status counts as not found. The result is a position in stops, which lets the last check
        // compare the order of two stops.
        const auto stopOf = [&](const std::string& call) {
            return std::find(stops.begin(), stops.end(),
                             "stop_transaction handle=" + field(call, "handle") + " status=0");
        };
        ASSERT_NE(stopOf(junctions[i]), stops.end());
        ASSERT_NE(stopOf(web[i]), stops.end());
        EXPECT_LT(stopOf(junctions[i]), stopOf(web[i]));
    }
}

TEST_F(ArmDaemon, CallersCorrelatorsAreAcceptedWhenConfigured) {
    ASSERT_TRUE(start({"enable = yes", "library = " + library("libarm4.so"), "report-transactions = yes",
                       "accept-correlators = yes", "correlator-header = x-caller-arm"}))
        << log();
    // Four hexadecimal digits are accepted and recorded in lower case, so "aBcD" becomes the
    // parent "abcd". An odd number of digits, two digits alone and non-hexadecimal characters are
    // each refused with a warning, and the request goes on without a parent.
    struct Case {
        const char* header;
        const char* parent;  // start of the parent passed on; "-" none
        bool warned;
    } const cases[] = {
        {"aBcD", "abcd", false},
        {"abc", "-", true},
        {"ab", "-", true},
        {"12zz", "-", true},
    };
    for (const Case& c : cases) {
        jct_e2e::Client client(port());
        // The header value doubles as the last part of the path, so that the recorded call can be
        // traced back to its case.
        const jct_e2e::Response r = client.get(std::string("/demo/") + c.header, std::string("x-caller-arm: ") + c.header + "\r\n");
        ASSERT_EQ(r.status, 200);
        // The back end gets this proxy's correlator, not the caller's.
        EXPECT_NE(jct_e2e::Echo(r.body).value("x-caller-arm"), c.header);
        // "?" is neither a correlator nor the "-" for none, so a record that never appears fails
        // the comparison after the polling.
        std::string parent = "?";
        daemon_test::eventually([&] {
            for (const std::string& call : calls("start_transaction tran=WebRequest")) {
                if (field(call, "uri").find(std::string("/demo/") + c.header) != std::string::npos) {
                    parent = field(call, "parent");
                }
            }
            return parent != "?";
        });
        // Only as many characters as the expected text has are compared, since the recorded parent
        // may be longer.
        EXPECT_EQ(parent.substr(0, std::string(c.parent).size()), c.parent) << c.header;
        // The quotes are part of the search text: they keep 'ab' from matching the warning about
        // 'abc' from the case before.
        EXPECT_EQ(log().find(std::string("invalid correlator string was passed to Vortane: '") + c.header + "'") !=
                      std::string::npos,
                  c.warned)
            << c.header;
    }
}

// A library that cannot be used must not stop the daemon or its proxying: it still starts, answers
// 200 and sends no correlator, and it logs the reason once.
TEST_F(ArmDaemon, MissingOrIncompleteLibraryLeavesRequestsUnmeasured) {
    struct Case {
        std::string library;
        const char* message;
    } const cases[] = {
        {"libarm4.so", "QNFNS1367W"},  // not on the library path
        {library("libarm4_incomplete.so"), "QNFNS1351W"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.library);
        // The daemon of the previous case is still running in the second round; it is stopped and
        // waited for before another is started with the new stanza.
        if (daemon_ > 0) {
            kill(daemon_, SIGTERM);
            daemon_test::Instance::wait_child(daemon_);
            daemonPort_.hold(port());
        }
        ASSERT_TRUE(start({"enable = yes", "library = " + c.library, "report-transactions = yes"})) << log();
        const jct_e2e::Response r = jct_e2e::get(port(), "/demo/x");
        EXPECT_EQ(r.status, 200);
        EXPECT_FALSE(jct_e2e::Echo(r.body).has("arm_correlator"));
        const std::string text = log();
        size_t count = 0;
        // Counts the occurrences, because a message repeated in the log would be as wrong as a
        // missing one. The two cases expect different codes, so one cannot be counted for the
        // other.
        for (size_t at = text.find(c.message); at != std::string::npos; at = text.find(c.message, at + 1)) ++count;
        EXPECT_EQ(count, 1u) << text;
        EXPECT_TRUE(calls("start_transaction").empty());
    }
}

}  // namespace
