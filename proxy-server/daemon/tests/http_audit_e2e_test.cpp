// vortaned's HTTP audit events with curl and the echo back end: one event
// per request on the success or failure sink, the filters by response code
// and MIME type, detailed status, the legacy fields and the refusal of a
// request that never had a credential.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "jct_e2e_support.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The newline that ends the last record adds no empty entry, so size() is the number of records:
// "a\nb\n" gives two lines. Text without content gives an empty vector.
std::vector<std::string> lines_of(const std::string& path) {
    std::vector<std::string> out;
    std::istringstream in(daemon_test::read_file(path));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Order matters for the tests built on this: settings, stanzas and the audit configuration are
// written first, then startDaemon() runs, then curl() sends requests, and waitRequests() comes
// before events() is read.
class HttpAudit : public jct_e2e::JunctionTest {
  protected:
    void SetUp() override {
        JunctionTest::SetUp();
        // A skip in the base SetUp() only returns from that function, so it has to be checked
        // again here before a back end is started.
        if (IsSkipped()) return;
        instance_.set("logging", "flush-time", "1");
        instance_.set("logging", "request-log-format", "%s %U");
        jct_e2e::Backend& b = addBackend("b1");
        junction("/demo", jct_e2e::junctionXml("/demo", "tcp", {jct_e2e::server(1, b.port())}));
    }

    // HTTP events wanted, plus what the test adds to the audit configuration.
    void auditConfiguration(const std::string& more = "") {
        // The file is written whole on each call. The extra text follows the [events] stanza, so
        // it must open its own stanza, as the legacy test does with [pools].
        daemon_test::write_file(instance_.home() + "/etc/kvaudit.conf",
                                "[events]\nhttp.successful = 109\nhttp.unsuccessful = 109\n" + more);
    }
    std::vector<std::string> events(const std::string& sink) const {
        return lines_of(instance_.root() + "/var/kvweb/log/audit/" + sink + ".log");
    }
    std::vector<std::string> requestLog() const { return lines_of(instance_.home() + "/log/request.log"); }

    // curl on 127.0.0.1: the status code it got.
    std::string curl(const std::string& path, std::vector<std::string> args = {}) {
        // The body goes to /dev/null and -w prints only the code, so the captured output is
        // exactly a string such as "200" that tests can compare.
        std::vector<std::string> argv{"/usr/bin/curl", "-s", "-S", "-o", "/dev/null", "-w", "%{http_code}",
                                      "--max-time", "30"};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back("http://127.0.0.1:" + std::to_string(port()) + path);
        return daemon_test::run_program(argv, {}, scratch_).out;
    }

    // Waits for the request log to show n lines: every request before was
    // logged, and its audit event written, by then.
    void waitRequests(size_t n) {
        // The test is for at least n lines, so a test that needs an exact number checks
        // requestLog().size() afterwards. A timeout marks the test failed but lets it run on.
        EXPECT_TRUE(daemon_test::eventually([&] { return requestLog().size() >= n; }, 30)) << log();
    }

    // The scheme is in capitals because the events are compared as plain text, case included.
    std::string url(const std::string& path) const {
        return "HTTP://127.0.0.1:" + std::to_string(port()) + path;
    }
};

TEST_F(HttpAudit, OffUnlessConfigured) {
    ASSERT_TRUE(startDaemon()) << log();
    ASSERT_EQ(curl("/demo/x"), "200");
    // Without this wait the checks below could pass merely because nothing had been written yet.
    waitRequests(1);
    EXPECT_TRUE(events("http.successful").empty());
    EXPECT_TRUE(events("http.unsuccessful").empty());
}

TEST_F(HttpAudit, OneEventPerRequestWithDetailedStatusOnAndOff) {
    auditConfiguration();
    struct Round {
        const char* detailed;
        const char* notFoundSink;  // where the 404 goes
        // With detail off the 404 is recorded as status 0 and so counts as a success; the real
        // code still shows in "responsecode".
        const char* notFoundStatus;
    } const rounds[] = {{"yes", "http.unsuccessful", "404"}, {"no", "http.successful", "0"}};
    // Runs on over both rounds, because the request log is kept across the restart: the first
    // round waits for 2 lines, the second for 4.
    size_t requests = 0;
    for (const Round& round : rounds) {
        SCOPED_TRACE(std::string("http-audit-detailed-status = ") + round.detailed);
        instance_.set("aznapi-configuration", "http-audit-detailed-status", round.detailed);
        // False in the first round, when no daemon runs yet. Later the old process must be gone
        // before its port is held again for the next start, which keeps the same port and so the
        // same expected URLs.
        if (daemon_ > 0) {
            kill(daemon_, SIGTERM);
            daemon_test::Instance::wait_child(daemon_);
            daemonPort_.hold(port());
        }
        // Done between the two processes, so that the sinks read below hold only this round's two
        // events.
        std::filesystem::remove_all(instance_.root() + "/var/kvweb/log/audit");
        ASSERT_TRUE(startDaemon()) << log();
        ASSERT_EQ(curl("/demo/ok"), "200");
        ASSERT_EQ(curl("/demo/_status/404/"), "404");
        requests += 2;
        waitRequests(requests);

        const std::vector<std::string> ok = events("http.successful");
        const std::vector<std::string> failed = events("http.unsuccessful");
        // The split differs by round, 1 + 1 with detail on and 2 + 0 with it off, but the sum
        // shows that no request gave two events or none.
        ASSERT_EQ(ok.size() + failed.size(), 2u);
        const std::vector<std::string>& notFoundSink = std::string(round.notFoundSink) == "http.successful" ? ok : failed;
        ASSERT_FALSE(ok.empty());
        // /demo/ok was requested first, so its event leads the sink even when the 404 follows it
        // there; that is why the 404 is taken with back().
        const std::string& first = ok[0];
        EXPECT_THAT(first, HasSubstr("\"event\":109,\"outcome\":0"));
        EXPECT_THAT(first, HasSubstr("\"qualifier\":\"default-kxd-localhost\""));
        EXPECT_THAT(first, HasSubstr("\"instance\":\"default\""));
        EXPECT_THAT(first, HasSubstr("\"dvtrc status\":\"0\",\"dvtrc resource\":\"6\",\"dvtrc rsrcaction\":\"httpRequest\""));
        EXPECT_THAT(first, HasSubstr("\"dvtrc legacyaction\":\"1\",\"url\":\"" + url("/demo/ok") +
                                     "\",\"method\":\"GET\",\"responsecode\":\"200\",\"dvtrc nameinapp\":\"" +
                                     url("/demo/ok") + "\",\"dvtrc rsrc type\":\"url\""));
        EXPECT_THAT(first, HasSubstr("\"principal\":\"unauthenticated\""));
        // No legacy pool is observed: no legacy fields.
        EXPECT_THAT(first, Not(HasSubstr("\"common\"")));

        ASSERT_FALSE(notFoundSink.empty());
        const std::string& notFound = notFoundSink.back();
        EXPECT_THAT(notFound, HasSubstr("\"dvtrc status\":\"" + std::string(round.notFoundStatus) + "\""));
        EXPECT_THAT(notFound, HasSubstr("\"dvtrc reason\":\"application specific\""));
        EXPECT_THAT(notFound, HasSubstr("\"responsecode\":\"404\""));
    }
}

TEST_F(HttpAudit, ResponseCodeAndMimeTypeFiltersKeepTheRequestLine) {
    auditConfiguration();
    instance_.setStanza("audit-response-codes", {"404 = no", "500 = yes"});
    instance_.setStanza("audit-mime-types", {"text/* = no", "unknown/unknown = no", "*/* = yes"});
    ASSERT_TRUE(startDaemon()) << log();
    struct Case {
        std::string path;
        std::string type;  // x-echo-content-type; "" sends none
        std::string code;
        bool audited;
    } const cases[] = {
        {"/demo/a", "text/html; charset=utf-8", "200", false},
        {"/demo/b", "", "200", false},  // looked up as unknown/unknown
        {"/demo/c", "image/png", "200", true},
        {"/demo/_status/404/d", "image/png", "404", false},
        {"/demo/_status/500/e", "image/png", "500", true},
        {"/demo/f", "application/json;q=1", "200", true},
    };
    for (const Case& c : cases) {
        // For an empty type curl gets a header name without a value and leaves that header out of
        // the request.
        ASSERT_EQ(curl(c.path, {"-H", "x-echo-content-type: " + c.type}), c.code) << c.path;
    }
    waitRequests(std::size(cases));
    // All six requests are logged though only three are audited: the filters act on the events
    // alone.
    EXPECT_EQ(requestLog().size(), std::size(cases));
    // The sinks are merged because this test asks whether a request was audited, not on which sink
    // its event landed.
    std::vector<std::string> all = events("http.successful");
    for (const std::string& line : events("http.unsuccessful")) all.push_back(line);
    for (const Case& c : cases) {
        size_t found = 0;
        // The closing quote makes the whole URL match, so /demo/a would not be found in a longer
        // path. Adding up the matches also catches a duplicate event.
        for (const std::string& line : all) found += line.find("\"url\":\"" + url(c.path) + "\"") != std::string::npos;
        EXPECT_EQ(found, c.audited ? 1u : 0u) << c.path;
    }
}

TEST_F(HttpAudit, AuditMimeTypeTheTableRefusesStopsTheStart) {
    auditConfiguration();
    instance_.setStanza("audit-mime-types", {"text/* = no", "nonsense = no"});
    instance_.prepare();
    // Started in the foreground because the exit status and the error output are what is tested;
    // the output is read after the child has ended.
    const pid_t pid = instance_.startForeground();
    EXPECT_EQ(daemon_test::Instance::wait_child(pid), 1);
    EXPECT_THAT(instance_.foregroundErr(), HasSubstr("QNFNS0450E"));
}

TEST_F(HttpAudit, LegacyFieldsWhenALegacyPoolIsObserved) {
    // Lies outside the audit directory that each round removes, so this file keeps growing: one
    // record after the first round, two after the second.
    const std::string legacy = scratch_ + "/legacy.log";
    auditConfiguration("[pools]\naudit.http.successful = file path=" + legacy + ",flush=1,rollover=0\n");
    instance_.set("logging", "log-client-port", "yes");
    struct Round {
        const char* quoting;
        // The request text keeps %3C as sent, whereas the URL field shows the decoded character.
        std::string request;  // the wrapped request text
        // The referer sent is x<y>]]>". With "yes" each markup character becomes a numeric
        // reference. With "no" the text sits in CDATA, which cannot contain ]]>, so the section is
        // closed after ]] and a new one starts at >; the backslash before the quote is JSON's
        // escape.
        std::string referer;  // the wrapped referer
        std::string url;      // the wrapped decoded URL
    } const rounds[] = {
        {"yes", "GET 127.0.0.1:" + std::to_string(port()) + "/demo/p?q=%3C HTTP/1.1",
         "x&#x003c;y&#x003e;]]&#x003e;&#x0022;", "/demo/p?q=&#x003c;"},
        {"no", "<![CDATA[GET 127.0.0.1:" + std::to_string(port()) + "/demo/p?q=%3C HTTP/1.1]]>",
         "<![CDATA[x<y>]]]]><![CDATA[>\\\"]]>", "<![CDATA[/demo/p?q=<]]>"},
    };
    size_t requests = 0;
    for (const Round& round : rounds) {
        SCOPED_TRACE(std::string("correct-xml-quoting = ") + round.quoting);
        instance_.set("logging", "correct-xml-quoting", round.quoting);
        if (daemon_ > 0) {
            kill(daemon_, SIGTERM);
            daemon_test::Instance::wait_child(daemon_);
            daemonPort_.hold(port());
        }
        std::filesystem::remove_all(instance_.root() + "/var/kvweb/log/audit");
        ASSERT_TRUE(startDaemon()) << log();
        ASSERT_EQ(curl("/demo/p?q=%3C", {"-H", "Referer: x<y>]]>\"", "-A", "ag<ent"}), "200");
        waitRequests(++requests);
        const std::vector<std::string> ok = events("http.successful");
        ASSERT_EQ(ok.size(), 1u);
        const std::string& line = ok[0];
        // Unlike the request and the referer, the agent gets no CDATA wrapping with "no": it stays
        // as sent.
        const std::string agent = std::string(round.quoting) == "yes" ? "ag&#x003c;ent" : "ag<ent";
        EXPECT_THAT(line, HasSubstr("\"text\":\"" + round.request + "\\u000a"));
        EXPECT_THAT(line, ::testing::ContainsRegex("\\\\u000a[1-9][0-9]*\\\\u000a"));
        EXPECT_THAT(line, HasSubstr("\\u000a" + agent + "\\u000a" + round.referer + "\\u000a\""));
        // The bracketed number after the address is the client port, present because
        // log-client-port is on.
        EXPECT_THAT(line, ::testing::ContainsRegex("\"common\":\\{\"kind\":5,\"client\":\"127\\.0\\.0\\.1\\[[0-9]+\\]\","
                                                   "\"status\":0,"));
        EXPECT_THAT(line, HasSubstr("\"url\":\"" + round.url + "\"}"));
        // The observer of the legacy pool has the same record.
        EXPECT_TRUE(daemon_test::eventually([&] { return lines_of(legacy).size() == requests; }, 30));
        EXPECT_EQ(lines_of(legacy).back(), line);
    }
}

TEST_F(HttpAudit, RequestWithoutACredentialLeavesOnlyAFailureEvent) {
    auditConfiguration();
    instance_.set("server", "reject-invalid-host-header", "yes");
    instance_.set("logging", "log-invalid-requests", "no");
    ASSERT_TRUE(startDaemon()) << log();
    // %zz is not a valid percent escape, so the Host header is refused with 400 before the
    // junction is reached.
    ASSERT_EQ(curl("/demo/x", {"-H", "Host: bad%zzhost"}), "400");
    ASSERT_EQ(curl("/demo/y"), "200");
    // The refused request leaves no line in the request log, so the good request sent after it is
    // the one to wait for. The exact count below then confirms that the 400 was not logged.
    waitRequests(1);
    EXPECT_EQ(requestLog().size(), 1u);
    const std::vector<std::string> failed = events("http.unsuccessful");
    ASSERT_EQ(failed.size(), 1u);
    // The "common" part appears here without any legacy pool being configured, with an empty
    // client and a nonzero status.
    EXPECT_THAT(failed[0], ::testing::ContainsRegex("\"event\":0,\"outcome\":1,\"legacyaction\":1,"
                                                    "\"common\":\\{\"kind\":5,\"client\":\"\",\"status\":[1-9]"));
    EXPECT_EQ(events("http.successful").size(), 1u);
}

}  // namespace
