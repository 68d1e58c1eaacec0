// vortaned passing requests and responses through a real c-icap (its echo
// service and the tests' service "kvtest") on the objects whose policy names
// ICAP resources: pages adapted on their way back, requests answered by the
// ICAP server itself, request servers in the policy's order, cached answers
// still adapted; a reply the client cannot use from the python3 peer; and
// ICAP stanzas that keep the daemon from starting.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../../http/icap/tests/icap_test_support.h"
#include "jct_e2e_support.h"

namespace {

using jct_e2e::Echo;
using jct_e2e::Response;
using ::testing::HasSubstr;

constexpr const char* kObject = "/Vortane/default-kxd/app";

// The status line, headers and body of a "curl -i" answer.
struct CurlAnswer {
    explicit CurlAnswer(const std::string& out) {
        // curl prints the head of every answer it reads; the last is the one.
        const size_t end = out.rfind("\r\n\r\nHTTP/");
        const size_t start = end == std::string::npos ? 0 : end + 4;
        const size_t split = out.find("\r\n\r\n", start);
        head = jct_e2e::lower(out.substr(start, split == std::string::npos ? std::string::npos : split - start));
        body = split == std::string::npos ? "" : out.substr(split + 4);
    }
    std::string head;
    std::string body;
};

class IcapE2e : public jct_e2e::JunctionTest {
protected:
    void SetUp() override {
        JunctionTest::SetUp();
        if (IsSkipped()) return;
        const std::string missing = icap_test::CIcap::missing();
        if (!missing.empty()) GTEST_SKIP() << "needs " << missing;
        cicap_ = std::make_unique<icap_test::CIcap>(instance_.root());
        ASSERT_TRUE(cicap_->ready()) << cicap_->serverLog();
        site_ = instance_.root() + "/site";
        std::filesystem::create_directories(site_);
        daemon_test::write_file(site_ + "/page.html", "<html><body>a small page</body></html>\n");
        std::string big;
        for (int i = 0; big.size() < 200 * 1024; ++i) big += "<p>row " + std::to_string(i) + " of the big page</p>\n";
        big_ = big;
        daemon_test::write_file(site_ + "/big.html", big_);
    }
    void TearDown() override {
        JunctionTest::TearDown();
        cicap_.reset();
    }

    void resource(const std::string& name, const std::string& url, const std::string& transaction) {
        instance_.setStanza("ICAP:" + name, {"URL = " + url, "transaction = " + transaction, "timeout = 30"});
    }
    // "/app" to the back end; the policy of "/app" names the resources.
    bool start(const std::vector<std::string>& names, const std::vector<std::vector<std::string>>& more = {}) {
        backend_ = &addBackend("app", {"--docroot", site_});
        junction("/app", jct_e2e::junctionXml("/app", "tcp", {jct_e2e::server(1, backend_->port())}));
        std::vector<std::string> pop{"pop", "create", "icap"};
        for (const std::string& n : names) {
            pop.push_back("--attribute");
            pop.push_back("ICAP=" + n);
        }
        storeCommands_.push_back(pop);
        storeCommands_.push_back({"pop", "attach", kObject, "icap"});
        for (const auto& command : more) storeCommands_.push_back(command);
        return startDaemon();
    }
    std::vector<std::string> exchanges(const std::string& method) const {
        std::vector<std::string> out;
        for (const std::string& line : cicap_->accessLog()) {
            if (line.find(" " + method + " ") != std::string::npos) out.push_back(line);
        }
        return out;
    }
    int backendSaw(const std::string& path) const {
        int n = 0;
        for (const std::string& line : backend_->requests()) n += line.find(" " + path + " ") != std::string::npos;
        return n;
    }

    std::unique_ptr<icap_test::CIcap> cicap_;
    jct_e2e::Backend* backend_ = nullptr;
    std::string site_;
    std::string big_;
};

TEST_F(IcapE2e, PagesComeBackAdaptedWithTheirBodies) {
    resource("scan", cicap_->url("kvtest"), "rsp");
    resource("gate", cicap_->url("kvtest"), "req");
    ASSERT_TRUE(start({"gate", "scan"})) << log();
    struct Case {
        const char* path;
        std::string body;
    };
    const Case cases[] = {{"/app/page.html", "<html><body>a small page</body></html>\n"}, {"/app/big.html", big_}};
    for (const Case& c : cases) {
        const daemon_test::RunResult r = daemon_test::curl_get(instance_, c.path);
        const CurlAnswer answer(r.out);
        EXPECT_THAT(answer.head, HasSubstr(" 200 ")) << c.path << "\n" << answer.head << log();
        EXPECT_THAT(answer.head, HasSubstr("\r\nx-adapted: 1")) << c.path << "\n" << answer.head;
        EXPECT_EQ(answer.body.size(), c.body.size()) << c.path;
        EXPECT_TRUE(answer.body == c.body) << c.path;
    }
    // One line of c-icap's access log per exchange: a REQMOD and a RESPMOD
    // for each page.
    EXPECT_TRUE(icap_test::eventually([&] { return exchanges("RESPMOD").size() == 2; })) << cicap_->serverLog();
    EXPECT_EQ(exchanges("REQMOD").size(), 2u);
}

TEST_F(IcapE2e, TheServiceAnswersBlockedPathsItselfAndMarksTheOthers) {
    resource("scan", cicap_->url("kvtest"), "rsp");
    resource("gate", cicap_->url("kvtest"), "req");
    ASSERT_TRUE(start({"gate", "scan"})) << log();
    const Response blocked = jct_e2e::get(port(), "/app/blocked/x");
    EXPECT_EQ(blocked.status, 403) << blocked.describe() << log();
    EXPECT_THAT(blocked.body, HasSubstr("blocked by the kvtest ICAP service"));
    EXPECT_EQ(backendSaw("/blocked/x"), 0) << "the back end never sees it";
    EXPECT_FALSE(blocked.has("x-adapted")) << "no response server for an ICAP server's own answer";
    EXPECT_TRUE(icap_test::eventually([&] { return exchanges("REQMOD").size() == 1; }));
    EXPECT_TRUE(exchanges("RESPMOD").empty());

    const Response other = jct_e2e::get(port(), "/app/other/y");
    ASSERT_EQ(other.status, 200) << other.describe();
    const Echo echo(other.body);
    EXPECT_EQ(echo.value("x-checked"), "1") << other.body;
    EXPECT_EQ(other.header("x-adapted"), "1");
}

// c-icap writes an exchange's access-log line once it is done with it,
// possibly after the proxy has read the answer and asked the next server:
// the lines' order is not the order of the questions. The order shows in
// what is asked when the first server answers: only that one.
TEST_F(IcapE2e, RequestServersRunInThePolicysOrderUntilOneAnswers) {
    resource("gate", cicap_->url("kvtest"), "req");
    resource("second", cicap_->url("echo"), "req");
    ASSERT_TRUE(start({"gate", "second"})) << log();
    const auto asked = [&](const std::string& service) {
        size_t n = 0;
        for (const std::string& line : exchanges("REQMOD")) n += line.find("REQMOD " + service) != std::string::npos;
        return n;
    };
    const Response passed = jct_e2e::get(port(), "/app/open/x");
    ASSERT_EQ(passed.status, 200) << passed.describe() << log();
    // Both servers were asked, each once.
    ASSERT_TRUE(icap_test::eventually([&] { return exchanges("REQMOD").size() == 2; })) << cicap_->serverLog();
    EXPECT_EQ(asked("kvtest"), 1u);
    EXPECT_EQ(asked("echo"), 1u);

    // The first server answers this one itself: the second is never asked.
    const Response blocked = jct_e2e::get(port(), "/app/blocked/x");
    EXPECT_EQ(blocked.status, 403) << blocked.describe();
    ASSERT_TRUE(icap_test::eventually([&] { return asked("kvtest") == 2; })) << cicap_->serverLog();
    // An exchange with the second server would have ended before the first
    // was asked; its line may lag behind the first's by a moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(asked("echo"), 1u) << "the server after the one that answered is not asked";
    EXPECT_EQ(exchanges("REQMOD").size(), 3u);
}

TEST_F(IcapE2e, AnswersFromTheDocumentCacheStillPassTheResponseServer) {
    instance_.setStanza("content-cache", {"text/html = memory:1024"});
    resource("scan", cicap_->url("kvtest"), "rsp");
    ASSERT_TRUE(start({"scan"})) << log();
    jct_e2e::Client client(port());
    const std::string cacheable =
        "x-echo-content-type: text/html\r\nx-echo-header: cache-control: max-age=60\r\n"
        "x-echo-header-2: last-modified: Mon, 01 Jan 2024 00:00:00 GMT\r\n";
    const Response first = client.get("/app/cached", cacheable);
    ASSERT_EQ(first.status, 200) << first.describe() << log();
    const Response second = client.get("/app/cached", cacheable);
    ASSERT_EQ(second.status, 200) << second.describe();
    EXPECT_TRUE(second.has("age")) << "from the cache: " << second.describe();
    EXPECT_EQ(second.header("x-adapted"), "1");
    EXPECT_EQ(second.body, first.body);
    EXPECT_EQ(backendSaw("/cached"), 1);
    EXPECT_TRUE(icap_test::eventually([&] { return exchanges("RESPMOD").size() == 2; }));
}

// With response-time measurement on, every exchange is an ICAP-request
// transaction under the request's web-request transaction.
TEST_F(IcapE2e, ExchangesAreMeasuredUnderTheirWebRequest) {
    resource("scan", cicap_->url("kvtest"), "rsp");
    resource("gate", cicap_->url("kvtest"), "req");
    const std::string calls = instance_.root() + "/arm-calls.log";
    instance_.setStanza("arm", {"enable = yes", "library = " + daemon_test::Instance::binary("proxy-server/arm/libarm4.so"),
                                "report-transactions = yes"});
    backend_ = &addBackend("app", {"--docroot", site_});
    junction("/app", jct_e2e::junctionXml("/app", "tcp", {jct_e2e::server(1, backend_->port())}));
    storeCommands_.push_back({"pop", "create", "icap", "--attribute", "ICAP=gate", "--attribute", "ICAP=scan"});
    storeCommands_.push_back({"pop", "attach", kObject, "icap"});
    ASSERT_TRUE(startDaemon({{"ARM_TEST_LOG", calls}})) << log();
    ASSERT_EQ(jct_e2e::get(port(), "/app/page.html").status, 200);
    const auto lines = [&](const std::string& start) {
        std::vector<std::string> out;
        for (const std::string& line : icap_test::lines(daemon_test::read_file(calls))) {
            if (line.rfind(start, 0) == 0) out.push_back(line);
        }
        return out;
    };
    ASSERT_TRUE(icap_test::eventually([&] { return lines("start_transaction tran=ICAPRequest").size() == 2; }))
        << daemon_test::read_file(calls);
    std::string web;
    for (const std::string& line : lines("start_transaction tran=WebRequest")) {
        if (line.find("/app/page.html") != std::string::npos) web = line;
    }
    ASSERT_FALSE(web.empty());
    const auto field = [](const std::string& call, const std::string& name) {
        const size_t at = call.find(" " + name + "=");
        if (at == std::string::npos) return std::string();
        const size_t start = at + name.size() + 2;
        return call.substr(start, call.find(' ', start) - start);
    };
    const std::vector<std::string> icap = lines("start_transaction tran=ICAPRequest");
    EXPECT_EQ(field(icap[0], "value1"), "REQMOD");
    EXPECT_EQ(field(icap[0], "value0"), "gate");
    EXPECT_EQ(field(icap[1], "value1"), "RESPMOD");
    EXPECT_EQ(field(icap[1], "uri"), cicap_->url("kvtest"));
    for (const std::string& call : icap) EXPECT_EQ(field(call, "parent"), field(web, "correlator")) << call;
}

// A server that says "no change" after the body was sent: the body is gone
// from the back end's connection, so the client gets an error page rather
// than a head without its body.
TEST_F(IcapE2e, NoChangeAfterTheBodyWasSentIsABadReply) {
    icap_test::IcapPeer peer(instance_.root());
    ASSERT_TRUE(peer.ready()) << peer.errors();
    resource("scan", peer.url("nochange"), "rsp");
    ASSERT_TRUE(start({"scan"})) << log();
    const Response r = jct_e2e::get(port(), "/app/big.html");
    EXPECT_EQ(r.status, 500) << r.describe();
    EXPECT_TRUE(jct_e2e::pageShows(r, "QNFAD0417E", 0x389831a1)) << r.body;
}

TEST_F(IcapE2e, MalformedStanzasStopTheStart) {
    struct Case {
        std::vector<std::string> lines;
        const char* logged;
    };
    const std::vector<Case> cases = {
        {{"URL = icap://127.0.0.1:1344", "transaction = req", "timeout = 30"}, "QNFWA1087E"},
        {{"URL = icap://127.0.0.1:13a4/x", "transaction = req", "timeout = 30"}, "QNFWA1087E"},
        {{"URL = icap://127.0.0.1/x", "transaction = REQ", "timeout = 30"}, "QNFWA2023E"},
        {{"URL = icap://127.0.0.1/x", "transaction = req", "timeout = 30s"}, "QNFWA2023E"},
        {{"URL = icap://127.0.0.1/x", "transaction = req"}, "QNFYT0156E"},
    };
    bool first = true;
    for (const Case& c : cases) {
        instance_.setStanza("ICAP:bad", c.lines);
        if (first) {
            backend_ = &addBackend("app", {"--docroot", site_});
            junction("/app", jct_e2e::junctionXml("/app", "tcp", {jct_e2e::server(1, backend_->port())}));
            first = false;
        }
        instance_.prepare();
        const pid_t pid = instance_.startForeground();
        const int status = daemon_test::Instance::wait_child(pid);
        EXPECT_NE(status, 0) << c.logged;
        EXPECT_THAT(instance_.foregroundErr(), HasSubstr(c.logged)) << instance_.foregroundErr();
        if (std::string(c.logged) == "QNFWA2023E") {
            EXPECT_THAT(instance_.foregroundErr(), HasSubstr("[ICAP:bad]")) << instance_.foregroundErr();
        }
    }
}

}  // namespace
