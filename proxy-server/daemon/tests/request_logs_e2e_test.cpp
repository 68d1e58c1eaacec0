// vortaned's request, referer and agent logs with curl as the client and the
// echo back end behind a junction: every directive of the line format, the
// escaping of client bytes, requests refused before they had a credential,
// referer rewriting, roll-over, flushing and the files' mode.
#include <sys/stat.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "jct_e2e_support.h"
#include "kvtest/rolled_listing.h"

namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

std::vector<std::string> lines_of(const std::string& path) {
    std::vector<std::string> out;
    std::istringstream in(daemon_test::read_file(path));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

class RequestLogs : public jct_e2e::JunctionTest {
  protected:
    void SetUp() override {
        JunctionTest::SetUp();
        if (IsSkipped()) return;
        // Lines reach the files within a second.
        instance_.set("logging", "flush-time", "1");
    }

    // The shipped configuration names the files relative to the server root.
    std::string logFile(const std::string& name) const { return instance_.home() + "/log/" + name; }

    // A back end behind "/demo" (and the root junction on docs/).
    void addDemoJunction() {
        jct_e2e::Backend& b = addBackend("b1");
        junction("/demo", jct_e2e::junctionXml("/demo", "tcp", {jct_e2e::server(1, b.port())}));
    }
    void startWithBackend() {
        addDemoJunction();
        EXPECT_TRUE(startDaemon()) << log();
    }
    // Stops the daemon of the last round and starts the next one afresh.
    void restart(std::map<std::string, std::string> environment = {}) {
        if (daemon_ > 0 && daemon_test::alive(daemon_)) {
            kill(daemon_, SIGTERM);
            daemon_test::Instance::wait_child(daemon_);
        }
        unlink(logFile("request.log").c_str());
        daemonPort_.hold(port());
        ASSERT_TRUE(startDaemon(std::move(environment))) << log();
    }

    // curl on 127.0.0.1 with the given arguments before the URL.
    daemon_test::RunResult curl(const std::string& path, std::vector<std::string> args = {}) {
        std::vector<std::string> argv{"/usr/bin/curl", "-s", "-S", "-o", "/dev/null", "-w", "%{http_code}",
                                      "--max-time", "30"};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back("http://127.0.0.1:" + std::to_string(port()) + path);
        return daemon_test::run_program(argv, {}, scratch_);
    }

    // Waits until the file has at least n lines; returns its lines.
    std::vector<std::string> waitLines(const std::string& path, size_t n) {
        daemon_test::eventually([&] { return lines_of(path).size() >= n; }, 30);
        return lines_of(path);
    }
};

TEST_F(RequestLogs, EveryDirectiveOfTheFormat) {
    // One field per directive, in the order of the table below.
    instance_.set("logging", "request-log-format",
                  "%a|%A|%b|%B|%{AZN_CRED_NETWORK_ADDRESS_STR}C|%d|%{ck}e|%{sc}E|%F|%h|%H|%{x-test}i|%j|%l|%m|"
                  "%{x-backend}o|%p|%q|%Q|%r|%R|%s|%t|%T|%u|%U|%v|%z|%Z|%{%Y}t|%{x-absent}i|"
                  "%{abcdefghijabcdefghijabcdefghijabcdefghij}i|%{ck}E|\\\\|");
    // The credential carries the address text only with the generic
    // address attributes.
    instance_.set("server", "ip-support-level", "displaced-and-generic");
    startWithBackend();
    const daemon_test::RunResult r =
        curl("/demo/a%20b?x=1&y=%41", {"-H", "x-test: hello", "-H", "Cookie: ck=cv", "-H", "x-echo-set-cookie: sc=sv"});
    ASSERT_EQ(r.out, "200") << r.err << log();

    const std::vector<std::string> lines = waitLines(logFile("request.log"), 1);
    ASSERT_EQ(lines.size(), 1u) << log();
    std::vector<std::string> fields;
    std::istringstream in(lines[0]);
    for (std::string f; std::getline(in, f, '|');) fields.push_back(f);

    const std::string host = "127.0.0.1:" + std::to_string(port());
    const std::string zone = "[+-][0-9]{4}";
    struct Case {
        const char* directive;
        std::string pattern;  // a regular expression for the whole field
    } const cases[] = {
        {"a", "127\\.0\\.0\\.1"},
        {"A", "127\\.0\\.0\\.1"},
        {"b", "[1-9][0-9]*"},
        {"B", "[1-9][0-9]*"},
        {"C", "127\\.0\\.0\\.1"},
        {"d", "0"},
        {"e", "cv"},
        {"E", "sv"},
        {"F", "[0-9]{9}"},
        {"h", "127\\.0\\.0\\.1"},
        {"H", "HTTP/1\\.1"},
        {"i", "hello"},
        {"j", "/demo"},
        {"l", "-"},
        {"m", "GET"},
        {"o", "b1"},
        {"p", std::to_string(port())},
        {"q", "\\?x=1&y=A"},
        {"Q", "\\?x=1&y=%41"},
        {"r", "GET /demo/a b\\?x=1&y=A HTTP/1\\.1"},
        {"R", "GET HTTP://" + host + "/demo/a b\\?x=1&y=A HTTP/1\\.1"},
        {"s", "200"},
        {"t", "\\[[0-9]{2}/[A-Z][a-z]{2}/[0-9]{4}:[0-9]{2}:[0-9]{2}:[0-9]{2} " + zone + "\\]"},
        {"T", "[1-9][0-9]*"},
        {"u", "unauthenticated"},
        {"U", "/demo/a b\\?x=1&y=A"},
        {"v", host},
        {"z", "/demo/a b"},
        {"Z", "/demo/a%20b"},
        {"{%Y}t", "[0-9]{4} " + zone},
        {"missing header", "-"},
        {"40-character name", "-"},
        {"absent cookie", "-"},
        {"escaped backslash", "\\\\"},
        {"end of line", ""},
    };
    ASSERT_EQ(fields.size() + 1, std::size(cases)) << lines[0];  // the last field is empty
    fields.push_back("");
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_TRUE(std::regex_match(fields[i], std::regex(cases[i].pattern)))
            << "%" << cases[i].directive << " wrote '" << fields[i] << "' in " << lines[0];
    }
    // b and B agree on a response with a body.
    EXPECT_EQ(fields[2], fields[3]);
}

TEST_F(RequestLogs, EmptyBodyTimeZonesAndClientBytes) {
    struct Case {
        const char* name;
        const char* gmt;
        const char* tz;
        const char* zone;
    } const cases[] = {
        {"local time 90 minutes east of UTC", "no", "<+0130>-1:30", " +0130"},
        {"local time 5 hours west of UTC", "no", "<-05>5", " -0500"},
        {"gmt-time", "yes", "<+0130>-1:30", " +0000"},
    };
    daemon_test::write_file(instance_.home() + "/docs/empty.txt", "");
    addDemoJunction();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        instance_.set("logging", "gmt-time", c.gmt);
        instance_.set("logging", "request-log-format", "%b %B %{%H:%M}t|%U|%{x-test}i");
        restart({{"TZ", c.tz}});

        ASSERT_EQ(curl("/empty.txt").out, "200");
        // A client can put control bytes into the decoded URL and headers;
        // the line shows them escaped and stays one line.
        jct_e2e::Client client(port());
        // (Authorization refuses such an object; the refusal is logged all the same.)
        ASSERT_NE(client.get("/demo/a%0ab%1b", "x-test: one\ttwo\r\n").status, 0) << log();
        std::vector<std::string> lines = waitLines(logFile("request.log"), 2);
        ASSERT_EQ(lines.size(), 2u);
        // Each request's line is written after its answer, by its own worker:
        // the second request's line may come first.
        if (lines[0].find("|/empty.txt|") == std::string::npos) std::swap(lines[0], lines[1]);

        // An empty body: "-" for b, "0" for B.
        EXPECT_THAT(lines[0], ::testing::StartsWith("- 0 "));
        // The time of day and the zone agree with each other (the minute
        // may have turned since the request).
        const int eastMinutes = std::string(c.zone) == " +0130" ? 90 : std::string(c.zone) == " -0500" ? -300 : 0;
        bool matched = false;
        for (time_t back : {0, 60}) {
            const time_t shown = time(nullptr) - back + eastMinutes * 60;
            struct tm fields {};
            gmtime_r(&shown, &fields);
            char expected[16];
            std::strftime(expected, sizeof expected, "%H:%M", &fields);
            matched = matched || lines[0].find(std::string(expected) + c.zone + "|/empty.txt|-") != std::string::npos;
        }
        EXPECT_TRUE(matched) << lines[0];

        EXPECT_THAT(lines[1], HasSubstr("|/demo/a\\x0ab\\x1b|one\\x09two")) << lines[1];
    }
}

TEST_F(RequestLogs, RequestRefusedBeforeItHadACredential) {
    instance_.set("server", "reject-invalid-host-header", "yes");
    instance_.set("logging", "request-log-format", "%s %u %r");
    addDemoJunction();
    for (const char* logInvalid : {"no", "yes"}) {
        SCOPED_TRACE(std::string("log-invalid-requests = ") + logInvalid);
        instance_.set("logging", "log-invalid-requests", logInvalid);
        restart();

        ASSERT_EQ(curl("/index.html", {"-H", "Host: bad%zzhost"}).out, "400");
        ASSERT_EQ(curl("/index.html").out, "200");
        // Each request's line is written after its answer, by its own
        // worker: the refused request's line may come after the good one's.
        std::vector<std::string> lines = waitLines(logFile("request.log"), std::string(logInvalid) == "yes" ? 2 : 1);
        if (std::string(logInvalid) == "no") {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0], "200 unauthenticated GET /index.html HTTP/1.1");
        } else {
            ASSERT_EQ(lines.size(), 2u);
            if (lines[0].rfind("400 ", 0) != 0) std::swap(lines[0], lines[1]);
            EXPECT_EQ(lines[0], "400 unauthenticated GET /index.html HTTP/1.1");
            EXPECT_EQ(lines[1], "200 unauthenticated GET /index.html HTTP/1.1");
        }
    }
}

TEST_F(RequestLogs, RefererAndAgentLines) {
    instance_.set("logging", "referers", "yes");
    instance_.set("logging", "agents", "yes");
    instance_.set("logging", "standardize-referer-headers", "yes");
    startWithBackend();

    const std::string longReferer = "http://example.com/" + std::string(261, 'r');
    ASSERT_EQ(longReferer.size(), 280u);
    struct Case {
        std::string path;
        std::vector<std::string> headers;
        std::string referer;  // the expected referer line
        std::string agent;    // the expected agent line
    } const cases[] = {
        {"/demo/x", {"-H", "Referer: http://example.com/from", "-A", "curl-test/1"},
         "http://example.com/from -> /demo/x", "curl-test/1"},
        // A relative referer is taken relative to the request.
        {"/demo/dir/", {"-H", "Referer: page.html", "-A", "agent two"}, "/demo/dir/page.html -> /demo/dir/", "agent two"},
        {"/demo/y", {"-H", "Referer: /absolute", "-A", ""}, "/absolute -> /demo/y", "None"},
        // Long lines take the formatted path and come out the same.
        {"/demo/" + std::string(30, 'u'), {"-H", "Referer: " + longReferer, "-A", std::string(400, 'a')},
         longReferer + " -> /demo/" + std::string(30, 'u'), std::string(400, 'a')},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(curl(c.path, c.headers).out, "200") << c.path << log();
    }
    const std::vector<std::string> referers = waitLines(logFile("referer.log"), std::size(cases));
    const std::vector<std::string> agents = waitLines(logFile("agent.log"), std::size(cases));
    ASSERT_EQ(referers.size(), std::size(cases));
    ASSERT_EQ(agents.size(), std::size(cases));
    // Each worker thread writes its lines through a buffer of its own, so
    // requests served one after another by different workers may reach the
    // file in another order: every line must be there, whole and once.
    std::multiset<std::string> wantReferers, wantAgents;
    for (const Case& c : cases) {
        wantReferers.insert(c.referer);
        wantAgents.insert(c.agent);
    }
    EXPECT_EQ(std::multiset<std::string>(referers.begin(), referers.end()), wantReferers);
    EXPECT_EQ(std::multiset<std::string>(agents.begin(), agents.end()), wantAgents);
    for (const char* name : {"request.log", "referer.log", "agent.log"}) {
        struct stat st {};
        ASSERT_EQ(stat(logFile(name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
}

TEST_F(RequestLogs, RollOverAtMaxSizeKeepsEveryLine) {
    instance_.set("logging", "max-size", "300");
    instance_.set("logging", "request-log-format", "%U %s");
    startWithBackend();
    const int requests = 40;
    for (int i = 0; i < requests; ++i) {
        ASSERT_EQ(curl("/index.html?n=" + std::to_string(100 + i)).out, "200");
    }
    // All lines, spread over the current file and the rolled-over ones.
    std::vector<std::string> all;
    std::vector<std::string> files;
    daemon_test::eventually([&] {
        all.clear();
        files.clear();
        for (const auto& entry : std::filesystem::directory_iterator(instance_.home() + "/log")) {
            const std::string name = entry.path().filename();
            if (name.rfind("request.log", 0) != 0) continue;
            files.push_back(entry.path());
        }
        std::sort(files.begin(), files.end());
        for (const std::string& f : files) {
            for (const std::string& line : lines_of(f)) all.push_back(line);
        }
        return all.size() >= static_cast<size_t>(requests);
    });
    ASSERT_EQ(all.size(), static_cast<size_t>(requests));
    std::sort(all.begin(), all.end());
    for (int i = 0; i < requests; ++i) {
        EXPECT_EQ(all[i], "/index.html?n=" + std::to_string(100 + i) + " 200");
    }
    ASSERT_GE(files.size(), 3u);
    for (const std::string& f : files) {
        struct stat st {};
        ASSERT_EQ(stat(f.c_str(), &st), 0);
        EXPECT_LE(st.st_size, 300) << f;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
    }
}

// Each of the three logs rolls many times over and keeps only the newest
// "max-rolled-files" rolled files beside its live file.
TEST_F(RequestLogs, EachLogKeepsOnlyItsNewestRolledFiles) {
    // One serving thread, one buffer per log: the lines reach the files in
    // the order of the requests.
    instance_.set("server", "serving-threads", "1");
    instance_.set("logging", "referers", "yes");
    instance_.set("logging", "agents", "yes");
    instance_.set("logging", "max-size", "100");
    instance_.set("logging", "max-rolled-files", "2");
    instance_.set("logging", "request-log-format", "%U");
    startWithBackend();
    const int requests = 60;
    for (int i = 0; i < requests; ++i) {
        const std::string n = std::to_string(100 + i);
        ASSERT_EQ(curl("/demo/n" + n, {"-H", "Referer: http://example.com/" + n, "-A", "agent-" + n}).out, "200")
            << log();
    }
    struct Log {
        const char* name;
        std::string last;  // the last line written
    } const logs[] = {
        {"request.log", "/demo/n159"},
        {"referer.log", "http://example.com/159 -> /demo/n159"},
        {"agent.log", "agent-159"},
    };
    for (const Log& l : logs) {
        SCOPED_TRACE(l.name);
        daemon_test::eventually(
            [&] {
                const std::vector<std::string> lines = lines_of(logFile(l.name));
                return !lines.empty() && lines.back() == l.last;
            },
            30);
        const kvtest::RolledListing files = kvtest::rolledListing(instance_.home() + "/log", l.name);
        EXPECT_EQ(files.rolled.size(), 2u);
        // The rolled files and the live one hold the newest lines, in order
        // and without a gap.
        const std::vector<std::string> lines = kvtest::rolledAndLiveLines(files, logFile(l.name));
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), l.last);
        const std::regex number(R"((\d{3})$)");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(lines.front(), m, number)) << lines.front();
        const int first = std::stoi(m[1]);
        EXPECT_GT(first, 100);
        ASSERT_EQ(lines.size(), static_cast<size_t>(160 - first));
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_THAT(lines[i], ::testing::EndsWith(std::to_string(first + static_cast<int>(i))));
        }
    }
}

TEST_F(RequestLogs, TransactionTimingOfAProxiedRequest) {
    const std::string timing = scratch_ + "/timing.log";
    addDemoJunction();
    ASSERT_TRUE(startDaemon({{"KV_TRANS_COMPONENTS", "kv.vortane"}, {"KV_TRANS_FILE", timing}})) << log();
    jct_e2e::Client client(port());
    ASSERT_EQ(client.get("/demo/first").status, 200);
    ASSERT_EQ(client.get("/demo/second").status, 200);

    // One record per request, its points in order, then its data. (The
    // start-up check's connection, which brought no request, has a record
    // without a host.)
    const std::string host = "127.0.0.1:" + std::to_string(port());
    std::vector<std::string> records;
    daemon_test::eventually([&] {
        records.clear();
        for (const std::string& line : lines_of(timing)) {
            if (line.find(" 0=" + host + " ") != std::string::npos) records.push_back(line);
        }
        return records.size() >= 2;
    });
    ASSERT_EQ(records.size(), 2u) << daemon_test::read_file(timing);
    for (size_t i = 0; i < records.size(); ++i) {
        const std::string& record = records[i];
        std::vector<int> points;
        const std::regex point("([0-9]+)@([0-9]+)");
        const std::string events = record.substr(0, record.find(' ', record.find("events=")));
        for (std::sregex_iterator it(events.begin(), events.end(), point), end; it != end; ++it) {
            points.push_back(std::stoi((*it)[1]));
        }
        // The worker's points of a proxied request, in the order they happen.
        std::vector<int> wanted = {2, 3, 8, 9, 10, 11, 12, 13, 14, 15};
        std::vector<int> seen;
        for (int p : points) {
            if (std::find(wanted.begin(), wanted.end(), p) != wanted.end()) seen.push_back(p);
        }
        EXPECT_EQ(seen, wanted) << record;
        EXPECT_TRUE(std::regex_search(record, std::regex(" 0=" + host + " 1=[1-9][0-9]* 2=" + std::to_string(i + 1) +
                                                          " 3=200 4=[1-9][0-9]* 5=0 6=unauthenticated 7=HTTP$")))
            << record;
    }
}

}  // namespace
