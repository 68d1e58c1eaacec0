// The road through the web-request handler: real questions, a policy store
// made by policyctl, the runtime deciding, and the answers the plug-in reads.
#include <ctype.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kv/kv_trace.h"
#include "pic_msgs.h"
#include "road_rig.h"
#include "road_world.h"
#include "trace_capture.h"
#include "zkn/msg/zkn_question_factories.h"
#include "zkn/rh/zkn_proxy_decision.h"
#include "zkn/rh/zkn_proxy_request_handler.h"
#include "zkn/rh/zkn_road_statistics.h"
#include "zkn/rh/zkn_protected_host_road.h"
#include "zkn/zkn_high_precision_timer.h"
#include "zkn/zkn_trace.h"
#include "zkn_log_capture.h"
#include "vhost/zkn_virtual_host.h"
#include "vhost/zkn_virtual_host_list.h"
#include "zkn_proxy_unprot_resource_cache_config.h"
#include "zkn_unprot_resource_cache_manager.h"

namespace {

using zkntest::Answer;
using zkntest::Ask;

// Command ids as the plug-in reads them.
const std::string kTraceLevel0 = "31 0";
// An answer's command is matched as one string, the id followed by its argument, so a refusal is
// "24 403" while the clear-body command stands as the bare "32".
const std::string k403 = "24 403";
const std::string k200 = "24 200";
const std::string k400 = "24 400";
const std::string k500 = "24 500";
const std::string kClearBody = "32";

using zkntest::TraceCapture;

// Each test gets its own world, host list and handler. The exact command lists compared below hold
// only while the handler has no cache, because a cache adds a command of its own to the answers.
class Road : public testing::Test {
protected:
    void SetUp() override {
        // The world comes first: the list reads its configuration manager, and the road decides
        // through the runtime that the world's constructor starts.
        world = std::make_unique<zkntest::RoadWorld>();
        list.setRoadFactory(&ZKNProtectedHostRoad::create, nullptr);
        ASSERT_EQ(list.initialize(&world->configMgr), 0u);
        ASSERT_EQ(list.finalize(), 0u);
        // The third argument is the unprotected-resource cache, which RoadCache below passes and
        // this fixture leaves out.
        ASSERT_EQ(handler.initialize(2, &list, nullptr, new ZKNWebReqQuestionFactory()), 0u);
    }
    // Takes the stanza name, "www", and not the id "www-id" that requests carry. Gives null for an
    // unknown name and also for a host whose road is of another type, so a caller must check
    // before using it.
    ZKNProtectedHostRoad* road(const char* name) {
        ZKNVirtualHost* h = nullptr;
        if (list.findByName(ZKNStringRef(name), &h) != 0 || h == nullptr) return nullptr;
        return dynamic_cast<ZKNProtectedHostRoad*>(h->road());
    }
    // The id chooses the host as the [www] or [lower] stanza declares it. Method, scheme and
    // headers keep the defaults of Ask; a test that needs others fills an Ask itself.
    Answer get(const std::string& uri, const std::string& vhostId = "www-id") {
        Ask ask;
        ask.uri = uri;
        ask.vhostId = vhostId;
        return zkntest::send(handler, ask);
    }

    // Members are destroyed in reverse order, so the handler goes before the list it was given,
    // and the list before the world whose configuration manager it was initialized with. Keep this
    // order when adding members.
    std::unique_ptr<zkntest::RoadWorld> world;
    ZKNVirtualHostList list;
    ZKNProxyRequestHandler handler;
};

// One row for each way a decision can end. Code 1 goes with a granted request and carries no
// status command; code 4 goes with a refusal and has the 403 ahead of the trace level.
TEST_F(Road, DecisionsFromThePolicyStore) {
    struct Case {
        const char* what;
        const char* vhost;
        const char* method;
        const char* uri;
        bool secure;
        int code;
        // Compared as a whole, so an extra command or a changed order fails the row as much as a
        // missing one.
        std::vector<std::string> commands;
    } const cases[] = {
        {"ACL gives the unauthenticated entry r", "www-id", "GET", "/open/a.html", false, 1, {kTraceLevel0}},
        {"the root ACL refuses", "www-id", "GET", "/closed.html", false, 4, {k403, kTraceLevel0}},
        // An unauthenticated user is offered a login instead, which no module gives.
        {"privacy required, plain http", "www-id", "GET", "/open/tls/x", false, 4, {k403, kTraceLevel0}},
        {"privacy required, over TLS", "www-id", "GET", "/open/tls/x", true, 1, {kTraceLevel0}},
        {"warning mode permits what the ACL refuses", "www-id", "GET", "/warned/x", false, 1, {kTraceLevel0}},
        {"step-up with no module able to", "www-id", "GET", "/open/high/x", false, 4, {k403, kTraceLevel0}},
        {"PUT asks for m", "www-id", "PUT", "/open/a.html", false, 4, {k403, kTraceLevel0}},
        {"HEAD asks for r", "www-id", "HEAD", "/open/a.html", false, 1, {kTraceLevel0}},
        {"a method not in the map asks for the default", "www-id", "OPTIONS", "/open/a.html", false, 1,
         {kTraceLevel0}},
        {"case-sensitive host: /OPEN is not /open", "www-id", "GET", "/OPEN/a.html", false, 4, {k403, kTraceLevel0}},
        {"case-insensitive host folds the path", "lower-id", "GET", "/OPEN/A.html", false, 1, {kTraceLevel0}},
        {"case-insensitive host, refused object", "lower-id", "GET", "/Closed.html", false, 4, {k403, kTraceLevel0}},
        // The runtime names it "reauth": the host's "REAUTH" handler takes it.
        {"reauthentication policy, no module can", "www-id", "GET", "/open/reauth/x", false, 4, {k403, kTraceLevel0}},
        {"a canonical path is decided, not the text", "lower-id", "GET", "//OPEN//a", false, 1, {kTraceLevel0}},
    };
    // Only EXPECT is used in the loop, so one failing row does not hide the rows after it; the
    // text in "what" tells which row failed.
    for (const Case& c : cases) {
        Ask ask;
        ask.vhostId = c.vhost;
        ask.method = c.method;
        ask.uri = c.uri;
        ask.secure = c.secure;
        const Answer a = zkntest::send(handler, ask);
        // A refusal is an ordinary result: the status stays 0 and only the code and the commands
        // tell it from a grant.
        EXPECT_EQ(a.status, 0u) << c.what;
        EXPECT_EQ(a.code, c.code) << c.what;
        EXPECT_EQ(a.commands, c.commands) << c.what;
    }
}

TEST_F(Road, UnknownAndUnprotectedHostsAreUninteresting) {
    auto& log = zkntest::LogCapture::get();
    // The lambda given as the clock captures nothing, so the time it reads must have static
    // storage.
    static time_t now = 1000;
    handler.setClockForTest([] { return now; });
    Ask ask;
    ask.vhostId = "nobody";
    ask.uri = "/a";
    ask.query = "token=secret";
    Answer a = zkntest::send(handler, ask);
    EXPECT_EQ(a.code, 2);
    EXPECT_EQ(a.commands, std::vector<std::string>{kTraceLevel0});
    // The first unmatched request is reported at once, at time 1000, with a count of 1.
    ASSERT_TRUE(log.has(DVZIC0303W));
    EXPECT_NE(log.textOf(DVZIC0303W).find("1 requests for server ID nobody and protocol http"), std::string::npos)
        << log.textOf(DVZIC0303W);
    EXPECT_EQ(log.textOf(DVZIC0303W).find("secret"), std::string::npos) << "no query in the log";

    log.clear();
    // At 1010 the report of 1000 is only 10 seconds old, so this request is counted but not
    // logged. It turns up in the count of the next report.
    now += 10;
    zkntest::send(handler, ask);
    EXPECT_FALSE(log.has(DVZIC0303W)) << "at most one report per 30 seconds";
    ask.secure = true;
    zkntest::send(handler, ask);
    EXPECT_TRUE(log.has(DVZIC0303W)) << "https is another protocol: its own record";
    log.clear();
    // At 1031 the 30 seconds are over. The count of 2 is the silent http request of 1010 plus this
    // one; the https request in between belongs to the other record and is not in it.
    now += 21;
    ask.secure = false;
    zkntest::send(handler, ask);
    EXPECT_NE(log.textOf(DVZIC0303W).find("2 requests for server ID nobody and protocol http"), std::string::npos)
        << log.textOf(DVZIC0303W);

    log.clear();
    // This host is configured but unprotected: the answer has the same code 2 as for an unknown
    // id, yet nothing is logged, because the id did match a host.
    a = get("/closed.html", "plain-id");
    EXPECT_EQ(a.code, 2);
    EXPECT_EQ(a.commands, std::vector<std::string>{kTraceLevel0});
    EXPECT_FALSE(log.has(DVZIC0303W));
}

// Workers count requests for no virtual host at once: one of them reports
// at the start of a period, and no request goes uncounted by the reports.
TEST_F(Road, UnmatchedRequestsFromManyWorkersAreAllCounted) {
    auto& log = zkntest::LogCapture::get();
    // The handler reads the clock on all the worker threads, hence the atomic; static again
    // because the lambda cannot capture it.
    static std::atomic<time_t> now{5000};
    handler.setClockForTest([] { return now.load(); });
    // Reads the count back out of the logged text by finding the fixed words and walking left over
    // the digits. For "480 requests for server ID nobody" the end is the blank after the 0, the
    // beginning moves back to the 4, and the result is 480. Without a number it gives -1.
    auto reported = [&] {
        const std::string text = log.textOf(DVZIC0303W);
        size_t end = text.find(" requests for server ID nobody and protocol http");
        EXPECT_NE(end, std::string::npos) << text;
        if (end == std::string::npos) return -1;
        size_t begin = end;
        while (begin > 0 && isdigit(static_cast<unsigned char>(text[begin - 1]))) --begin;
        return begin < end ? std::stoi(text.substr(begin, end - begin)) : -1;
    };
    // 8 workers with 60 requests each make 480, and the single request after them makes 481.
    constexpr int kWorkers = 8, kEach = 60;
    std::vector<std::thread> workers;
    for (int t = 0; t < kWorkers; ++t)
        workers.emplace_back([&] {
            // Each worker fills its own Ask, so the handler is what the threads share.
            Ask ask;
            ask.vhostId = "nobody";
            ask.uri = "/x";
            for (int i = 0; i < kEach; ++i) EXPECT_EQ(zkntest::send(handler, ask).code, 2);
        });
    // All requests must be finished before the log is read and the clock moved, or the split
    // between the two reports would not be settled.
    for (std::thread& w : workers) w.join();
    ASSERT_TRUE(log.has(DVZIC0303W));
    const int first = reported();
    // Cleared so that the next call of reported() reads the second report and not the first one
    // again.
    log.clear();
    // The time stays at 5000 while the workers run, so they all fall into one period. Moving on by
    // 30 lets the next request report everything the period held back.
    now += 30;
    Ask ask;
    ask.vhostId = "nobody";
    ask.uri = "/x";
    zkntest::send(handler, ask);
    // How the total splits is left open, since it depends on the threads: if the first report says
    // 1, the second must say 480. A lost or doubled count shows in the sum.
    EXPECT_EQ(first + reported(), kWorkers * kEach + 1);
}

TEST_F(Road, ARequestLineThatCannotBeReadIsNeverDecided) {
    auto& log = zkntest::LogCapture::get();
    Ask ask;
    // With neither method nor URI there is no request line to parse, so the request fails before
    // there is an object to decide on.
    ask.method = "";
    ask.uri = "";
    Answer a = zkntest::send(handler, ask);
    EXPECT_EQ(a.status, 0u);
    // The host's error page for the failure, as a 400: the request line
    // itself is what failed. The page says what failed, not where.
    EXPECT_EQ(a.code, 3);
    // An ASSERT, because the lines below index into the commands and would read past the end of a
    // shorter list.
    ASSERT_GE(a.commands.size(), 3u);
    EXPECT_EQ(a.commands[0], kClearBody);
    EXPECT_EQ(a.commands[1], k400);
    EXPECT_NE(a.body.find("Your request could not be completed"), std::string::npos) << a.body;
    EXPECT_NE(a.body.find("<p>The requested data is not available.</p>"), std::string::npos) << a.body;
    EXPECT_EQ(a.body.find("Processing failed"), std::string::npos) << a.body;
    EXPECT_EQ(a.body.find("DVZIC"), std::string::npos) << a.body;
    // The detail kept out of the page goes to the log, where an administrator can find it.
    EXPECT_TRUE(log.has(DVZIC0279E));
}

TEST_F(Road, RefusalsAreAuditedWithTheirReason) {
    EXPECT_EQ(get("/closed.html").code, 4);
    EXPECT_EQ(get("/open/tls/x").code, 4);
    EXPECT_EQ(get("/open/a.html").code, 1);
    // Both refusals and the grant are looked for in this one sink: a refusal is a decision that
    // was reached, so it is recorded here too. The status is written in decimal, which is why the
    // expected text converts it: 0x35f02120 becomes 904929568.
    const std::string success = world->auditFile("zkn.www.access.successful");
    // The runtime gives no reason of its own: the policy refused.
    EXPECT_NE(success.find("\"dvtrc reason\":\"authzRuleUnauthorized\",\"dvtrc status\":\"" +
                           std::to_string(0x35f02120)),
              std::string::npos)
        << success;
    EXPECT_NE(success.find("qopUnauthorized"), std::string::npos) << success;
    EXPECT_NE(success.find("/KVSarnik/www/closed.html"), std::string::npos) << success;
    EXPECT_NE(success.find("/KVSarnik/www/open/a.html"), std::string::npos) << success;
    EXPECT_NE(success.find("\"unauthenticated\""), std::string::npos) << "the user of each event\n" << success;
    EXPECT_NE(success.find("\"url\":\"http://www.example.com/open/a.html\",\"method\":\"GET\""), std::string::npos)
        << "the request's full URL and method\n" << success;
    // An empty string means that the sink's file is empty or was never created; auditFile does not
    // tell the two apart.
    EXPECT_EQ(world->auditFile("zkn.www.access.unsuccessful"), "");
}

TEST_F(Road, AnAuthorizationFailureRefusesTheRequest) {
    // A case-sensitive host takes the path as it came; the runtime refuses to
    // evaluate a name with an empty segment.
    auto& log = zkntest::LogCapture::get();
    // On the case-insensitive host the path "//OPEN//a" is made canonical and granted; here the
    // double slash reaches the runtime inside the object name and the evaluation itself fails.
    const Answer a = get("/open//a.html");
    EXPECT_EQ(a.code, 3) << "never permitted: the error page answers";
    ASSERT_GE(a.commands.size(), 3u);
    EXPECT_EQ(a.commands[0], kClearBody);
    EXPECT_EQ(a.commands[1], k400) << "the runtime refused the name made of the URL";
    EXPECT_NE(a.body.find("Error code: 0x35F0"), std::string::npos) << a.body;
    EXPECT_TRUE(log.has(DVZIC0266E) || log.has(DVZIC0267E));
    // The log names the user, the permission and the full object, with the double slash still in
    // it, so the failing name can be seen as the runtime got it.
    EXPECT_NE(log.textOf(DVZIC0266E).find("unauthenticated trying r access to /KVSarnik/www/open//a.html"),
              std::string::npos)
        << log.textOf(DVZIC0266E);
    EXPECT_TRUE(log.has(DVZIC0279E));
}

TEST_F(Road, AHandlerThatAlwaysAsksAgainIsStoppedAfterTenPasses) {
    auto& log = zkntest::LogCapture::get();
    // Static so that the handler, a lambda without captures, can count in it. It is set back to 0
    // on the next line in case the test runs more than once in a process.
    static int calls = 0;
    calls = 0;
    auto again = [](void*, ZKNProxyTransaction*, ZKNSessionRef*, ZKNProxyDecision*, unsigned) -> uint32_t {
        ++calls;
        return ZKN_AZN_DECIDE_AGAIN;
    };
    ZKNProtectedHostRoad* www = road("www");
    ASSERT_NE(www, nullptr);
    // The handler is found by the attribute's name. It is reached only because the world attaches
    // a policy with this attribute to /open/loop and also lists the name when it starts the
    // runtime.
    ASSERT_EQ(www->addPermInfoHandler(zkntest::RoadWorld::kLoopAttribute, new (nullptr) ZKNPermInfoHandler(again, nullptr)),
              0u);
    const Answer a = get("/open/loop/x");
    // The count must match the limit exactly: fewer calls would mean giving up early, more would
    // mean the bound does not hold.
    EXPECT_EQ(calls, ZKNProtectedHostRoad::kMaxAuthorizePasses);
    // Running out of passes ends in a refusal, though the ACL on /open would grant r to this user.
    EXPECT_EQ(a.code, 4);
    EXPECT_EQ(a.commands, (std::vector<std::string>{k403, kTraceLevel0}));
    EXPECT_TRUE(log.has(DVZIC4077E));
    EXPECT_NE(log.textOf(DVZIC4077E).find("www:/open/loop/x"), std::string::npos) << log.textOf(DVZIC4077E);
}

TEST_F(Road, DecisionTraceAtLevelsOneAndTwo) {
    TraceCapture capture;
    ZKNTrace* azn = ZKNTraceRegistry::instance()->get("kvsarnik.azn");
    ASSERT_NE(azn, nullptr);
    // Level 1 gives the summary of a decision: request, object, action and result. The attributes
    // must stay out of it.
    azn->setLevel(1);
    get("/open/a.html");
    std::string text = capture.all("kvsarnik.azn");
    EXPECT_NE(text.find("Authorization decision:\n    Request:  GET "), std::string::npos) << text;
    EXPECT_NE(text.find("    Object:   /KVSarnik/www/open/a.html\n    Action:   r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("    Result:   GRANTED"), std::string::npos) << text;
    EXPECT_EQ(text.find("Credential attributes:"), std::string::npos) << text;

    // Level 2 adds the credential, input and output attributes to the same summary. The refused
    // page is used this time so that DENIED is seen as well as GRANTED.
    azn->setLevel(2);
    get("/closed.html");
    text = capture.all("kvsarnik.azn");
    EXPECT_NE(text.find("    Credential attributes:\n        "), std::string::npos) << text;
    EXPECT_NE(text.find("    Input attributes:\n"), std::string::npos) << text;
    EXPECT_NE(text.find("    Output attributes:\n"), std::string::npos) << text;
    EXPECT_NE(text.find("    Result:   DENIED"), std::string::npos) << text;
    // The trace component comes from a registry shared by the whole process, so a level left on
    // would carry over into later tests.
    azn->setLevel(0);
}

TEST_F(Road, RequestTraceHidesCredentialsAndNeverShowsAPostBody) {
    TraceCapture capture;
    ZKNTrace* request = ZKNTraceRegistry::instance()->get("kvsarnik.request");
    ASSERT_NE(request, nullptr);
    // A high level on purpose: what is hidden must stay hidden however much detail is asked for.
    request->setLevel(9);
    Ask ask;
    ask.uri = "/open/a.html";
    ask.query = "q=1";
    // Accept is there as the contrast: its value must appear in the trace, which shows that
    // headers are written at all and that only the two sensitive values are replaced.
    ask.headers = {"Authorization: Basic c2VjcmV0OnB3", "Cookie: KV-SESSION=topsecret", "Accept: */*"};
    zkntest::send(handler, ask);
    std::string text = capture.all("kvsarnik.request");
    EXPECT_NE(text.find("Handling request: GET "), std::string::npos) << text;
    EXPECT_EQ(text.find("q=1\n"), std::string::npos) << "the URL is shown without its query";
    EXPECT_NE(text.find("Authorization: <hidden>\r\nCookie: <hidden>\r\nAccept: */*"), std::string::npos) << text;
    EXPECT_EQ(text.find("c2VjcmV0OnB3"), std::string::npos) << text;
    EXPECT_EQ(text.find("topsecret"), std::string::npos) << text;

    // The same Ask is used again with its URI and query; the method, body and headers are
    // replaced.
    ask.method = "POST";
    ask.body = "password=hunter2";
    ask.headers = {"Content-Type: application/x-www-form-urlencoded"};
    zkntest::send(handler, ask);
    text = capture.all("kvsarnik.request");
    EXPECT_NE(text.find("Note: POST data has not been displayed for security reasons."), std::string::npos) << text;
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
    request->setLevel(0);
}

TEST_F(Road, QuestionsFromManyWorkersAtOnce) {
    zkntest::LogCapture::get();
    struct Case {
        const char *vhost, *uri;
        int code;
    } const cases[] = {
        {"www-id", "/open/a.html", 1},
        {"www-id", "/closed.html", 4},
        {"nobody", "/x", 2},
        {"lower-id", "/OPEN/b", 1},
    };
    // The workers only count mismatches, and the one check follows after they are joined.
    std::atomic<int> wrong{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 8; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                // Worker t starts at row t % 4 and moves on one row per request, so different
                // hosts and outcomes are mixed at any time. In 40 requests a worker asks each row
                // 10 times, 320 requests in all.
                const Case& c = cases[(t + i) % 4];
                Ask ask;
                ask.vhostId = c.vhost;
                ask.uri = c.uri;
                if (zkntest::send(handler, ask).code != c.code) ++wrong;
            }
        });
    }
    for (std::thread& w : workers) w.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Records the calls in order in plain vectors without a lock, so it suits only tests that send
// from one thread, as the one below does.
class CountingStatistics : public ZKNRoadStatistics {
public:
    bool startHostTimer(int index, ZKNHighPrecisionTimer&) override {
        started.push_back(index);
        return true;
    }
    void stopHostTimer(int index, ZKNHighPrecisionTimer&) override { stopped.push_back(index); }
    void authorizationResult(int result) override { results.push_back(result); }
    std::vector<int> started, stopped, results;
};

TEST_F(Road, RequestsAreTimedAndResultsCounted) {
    CountingStatistics counting;
    // The road reaches the statistics through this one installed pointer, and the object is a
    // local of the test. It has to be uninstalled before the test returns, or later requests would
    // call into a dead object.
    ZKNRoadStatistics::install(&counting);
    get("/open/a.html");
    get("/closed.html");
    get("/open/a.html", "lower-id");
    get("/open/a.html", "plain-id");
    ZKNRoadStatistics::install(nullptr);
    // The index follows the order of the protected hosts in the configuration: www is 0 and lower
    // is 1. Four requests give three entries.
    EXPECT_EQ(counting.started, (std::vector<int>{0, 0, 1})) << "the unprotected host is never timed";
    EXPECT_EQ(counting.stopped, counting.started);
    // 0 stands for a grant and 1 for a refusal: the middle request, /closed.html, is the refused
    // one.
    EXPECT_EQ(counting.results, (std::vector<int>{0, 1, 0}));
}

// For the poll interval after each rebuild of the unprotected-resource
// cache, every answer (also the uninteresting ones) carries its version.
TEST(RoadCache, VersionTravelsDuringThePollIntervalAfterARebuild) {
    // Not built on the fixture, because the cache needs its own configuration stanza and the
    // handler must be given the cache when it is initialized.
    zkntest::RoadWorld world("", "[unprotected-resource-cache]\nenabled = yes\nmax-poll-interval = 10\n");
    ZKNVirtualHostList list;
    list.setRoadFactory(&ZKNProtectedHostRoad::create, nullptr);
    ASSERT_EQ(list.initialize(&world.configMgr), 0u);
    ASSERT_EQ(list.finalize(), 0u);
    ZKNProxyUnprotResourceCacheConfig config;
    ASSERT_EQ(config.initialize(&world.configMgr), 0u);
    // Keeps to the order list, configuration, cache, handler, so that each object is destroyed
    // before those it was given.
    ZKNUnprotResourceCacheManager cache(&list, &config);
    static time_t now = 5000;
    cache.setClockForTest([] { return now; });
    ASSERT_EQ(cache.initialize(), 0);
    ZKNProxyRequestHandler handler;
    ASSERT_EQ(handler.initialize(2, &list, &cache, new ZKNWebReqQuestionFactory()), 0u);
    zkntest::Ask page, nobody;
    page.uri = "/open.html";
    nobody.vhostId = "nobody";

    EXPECT_FALSE(zkntest::send(handler, page).has("38")) << "no build yet";
    // The rebuild happens at 5000 on the test clock, and with max-poll-interval = 10 the version
    // is sent from then on up to and including 5010.
    ASSERT_EQ(cache.updateMasterCache(), 0);
    for (const zkntest::Ask& ask : {page, nobody}) {
        const zkntest::Answer a = zkntest::send(handler, ask);
        EXPECT_TRUE(a.has("38")) << ask.vhostId;
        EXPECT_TRUE(a.has(kTraceLevel0));
    }
    // Exactly 10 seconds after the rebuild the version is still sent; one second later it is gone.
    // The two checks pin the boundary as inclusive.
    now += 10;
    EXPECT_TRUE(zkntest::send(handler, page).has("38"));
    now += 1;
    EXPECT_FALSE(zkntest::send(handler, page).has("38"));
}

TEST(RoadSetUp, AHostWhoseModulesCannotBeLoadedIsRefused) {
    struct Case {
        // wwwExtra goes into the host's own stanza, extraConfig to the end of the file as stanzas
        // of its own. The third row needs both: the host names the stanza "mine", which the second
        // text then defines.
        const char *what, *wwwExtra, *extraConfig;
        uint32_t status;
        unsigned long message;
    } const cases[] = {
        {"a module name [modules] does not know", "authentication = password-module\n", "", 0x35f020d6u, DVZIC0215E},
        {"the default module stanza", "", "[common-modules]\nsession = cookie-module\n", 0x35f020d6u, DVZIC0215E},
        {"a library that cannot be found", "modules = mine\n",
         "[mine]\npost-authzn = audit-module\n[modules]\naudit-module = kvzkn-no-such-module\n", 0x35f02002u,
         DVZIC0397E},
    };
    for (const Case& c : cases) {
        auto& log = zkntest::LogCapture::get();
        zkntest::RoadWorld world(c.wwwExtra, c.extraConfig);
        // The host is built directly and not through a list, so that the status of its own
        // initialize can be checked.
        ZKNVirtualHost www(&ZKNProtectedHostRoad::create, nullptr);
        // Reading the stanza succeeds in every row; the bad module shows only in initialize, where
        // modules are looked up and loaded.
        ASSERT_EQ(www.loadConfiguration(ZKNStringRef("www"), &world.configMgr, false, 0), 0u) << c.what;
        EXPECT_EQ(www.initialize(&world.configMgr), c.status) << c.what;
        EXPECT_TRUE(log.has(c.message)) << c.what;
    }
}

}  // namespace
