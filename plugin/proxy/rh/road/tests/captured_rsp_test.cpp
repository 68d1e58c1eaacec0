// Captured back-end responses through the captured-response handler: a
// request whose module asks for the response is saved in the session, the
// response that comes back restores it and is answered by the response
// module, and the saved request is gone afterwards.
#include <string>

#include <gtest/gtest.h>

#include "pic_msgs.h"
#include "road_rig.h"
#include "road_world.h"
#include "trace_capture.h"
#include "zkn/msg/zkn_question_factories.h"
#include "zkn/msg/zkn_web_rsp_question.h"
#include "zkn/rh/zkn_protected_host_road.h"
#include "zkn/rh/zkn_proxy_captured_rsp_handler.h"
#include "zkn/rh/zkn_proxy_request_handler.h"
#include "zkn/zkn_trace.h"
#include "zkn_log_capture.h"
#include "vhost/zkn_virtual_host_list.h"

namespace {

using zkntest::Answer;
using zkntest::Ask;

constexpr int kCapture = zkn_rsp_capture_rsp;
constexpr int kBody = zkn_rsp_set_body;
const std::string kBeginNew = std::to_string(zkn_rsp_begin_new_rsp);
const std::string k200 = "24 200";
const std::string k500 = "24 500";

const char* const kModules =
    "[modules]\nzkntest-session = kvzkntest-session\nzkntest-capture = kvzkntest-capture\n"
    "[common-modules]\nsession = zkntest-session\npost-authzn = zkntest-capture\nresponse = zkntest-capture\n"
    "[zkntest-capture]\ncapture-prefix = /open/\n"
    "[zkntest-session]\nmax-entries = 100\ninactive-timeout = 600\ntimeout = 600\n";

const std::string kNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nSet-Cookie: JSESSIONID=back-end-secret\r\n\r\nnot here";

class CapturedResponse : public testing::Test {
protected:
    void SetUp() override {
        world = std::make_unique<zkntest::RoadWorld>("", kModules);
        list.setRoadFactory(&ZKNProtectedHostRoad::create, nullptr);
        ASSERT_EQ(list.initialize(&world->configMgr), 0u);
        ASSERT_EQ(list.finalize(), 0u);
        ASSERT_EQ(web.initialize(2, &list, nullptr, new ZKNWebReqQuestionFactory()), 0u);
        ASSERT_EQ(captured.initialize(2, &list, new ZKNWebRspQuestionFactory()), 0u);
    }
    /* The plug-in's type-5 question for a back-end response. */
    Answer answer(const std::string& raw, const std::string& session, const std::string& vhost = "www-id",
                  int secure = 0) {
        ZKNWebRspQuestion question;
        question.setHTTPBuffer(ZKNBuffer(raw.data(), static_cast<int>(raw.size())));
        question.setVHostID(ZKNStringRef(vhost.c_str()));
        question.setSessionID(ZKNStringRef(session.c_str()));
        question.setIsSecure(secure);
        return zkntest::answerOf(captured, &question);
    }
    /* Asks for a page below the capturing prefix: the session id the
     * answer asks the plug-in to capture the response under. */
    std::string capturingRequest(const std::string& method = "GET") {
        Ask ask;
        ask.method = method;
        ask.uri = "/open/missing.html";
        const Answer a = zkntest::send(web, ask);
        EXPECT_EQ(a.status, 0u);
        EXPECT_EQ(a.code, zkn_continue) << "the request goes on to the back end";
        const std::string key = a.text(kCapture);
        EXPECT_FALSE(key.empty()) << "the answer asks for the response";
        return key;
    }
    static std::string body(const Answer& a) { return a.text(kBody); }

    std::unique_ptr<zkntest::RoadWorld> world;
    ZKNVirtualHostList list;
    ZKNProxyRequestHandler web;
    ZKNProxyCapturedRspHandler captured;
};

// The back end's 404 is replaced by the module's page, which still sees the
// saved request (its path); the request can no longer be changed. The
// saved request is gone afterwards: a second answer for it fails.
TEST_F(CapturedResponse, ModuleAnswersThenTheSavedRequestIsGone) {
    auto& log = zkntest::LogCapture::get();
    const std::string key = capturingRequest();
    const Answer first = answer(kNotFound, key);
    EXPECT_EQ(first.status, 0u);
    EXPECT_EQ(first.code, zkn_send_rsp_to_client);
    EXPECT_TRUE(first.has(kBeginNew)) << "the back end's response is replaced";
    EXPECT_TRUE(first.has(k200));
    EXPECT_EQ(body(first), "captured answer for /open/missing.html: back end said 404; request-change: " +
                               std::to_string(DVZIC0001E) + "\n");
    for (const std::string& c : first.commands)
        EXPECT_GE(std::stoi(c), static_cast<int>(zkn_first_response_code)) << "no request command: " << c;

    log.clear();
    const Answer second = answer(kNotFound, key);
    EXPECT_EQ(second.status, 0u);
    EXPECT_EQ(second.code, zkn_severe_error);
    EXPECT_TRUE(second.has(k500));
    EXPECT_TRUE(log.has(DVZIC0280E));
    EXPECT_NE(log.textOf(DVZIC0280E).find("0x35f02417"), std::string::npos)
        << log.textOf(DVZIC0280E);
    EXPECT_EQ(body(second).find("captured answer"), std::string::npos) << "no module page the second time";
}

// A response the module does not want is copied into the answer; the saved
// request is removed all the same.
TEST_F(CapturedResponse, AnUninterestingResponsePassesAndIsForgotten) {
    const std::string key = capturingRequest();
    const Answer ok = answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi", key);
    EXPECT_EQ(ok.status, 0u);
    EXPECT_EQ(ok.code, zkn_send_rsp_to_client);
    EXPECT_TRUE(ok.has(k200));
    EXPECT_EQ(body(ok), "hi");
    EXPECT_EQ(answer(kNotFound, key).code, zkn_severe_error);
}

// A response the module calls malformed becomes a 400 for the browser.
TEST_F(CapturedResponse, MalformedResponseBecomes400) {
    const std::string key = capturingRequest();
    const Answer a = answer("HTTP/1.1 418 Teapot\r\n\r\n", key);
    EXPECT_EQ(a.status, 0u);
    EXPECT_EQ(a.code, zkn_send_default_rsp_to_client);
    EXPECT_TRUE(a.has("24 400"));
}

// The answer to a HEAD request carries no body, also from a response module.
TEST_F(CapturedResponse, HeadRequestGetsNoBody) {
    const std::string key = capturingRequest("HEAD");
    const Answer a = answer(kNotFound, key);
    EXPECT_EQ(a.code, zkn_send_rsp_to_client);
    EXPECT_TRUE(a.has(k200));
    for (const std::string& c : a.commands) EXPECT_NE(c, std::to_string(kBody));
}

// Responses no protected host takes are logged every time and left alone;
// an https response matches only a host that serves https.
TEST_F(CapturedResponse, UnmatchedResponsesAreLoggedAndUninteresting) {
    auto& log = zkntest::LogCapture::get();
    struct Case {
        const char *vhost;
        int secure;
    } const cases[] = {{"nobody", 0}, {"nobody", 0}, {"plain-id", 0}, {"lower-id", 1}};
    for (const Case& c : cases) {
        log.clear();
        const Answer a = answer(kNotFound, "no-session", c.vhost, c.secure);
        EXPECT_EQ(a.status, 0u) << c.vhost;
        EXPECT_EQ(a.code, zkn_continue_uninteresting) << c.vhost;
        EXPECT_TRUE(log.has(DVZIC0302W)) << c.vhost;
        EXPECT_NE(log.textOf(DVZIC0302W).find(c.vhost), std::string::npos) << log.textOf(DVZIC0302W);
    }
}

// A response whose session is unknown (or carries none) gets a 500.
TEST_F(CapturedResponse, UnknownSessionGets500) {
    for (const char* session : {"no-such-session", ""}) {
        const Answer a = answer(kNotFound, session);
        EXPECT_EQ(a.status, 0u) << session;
        EXPECT_EQ(a.code, zkn_severe_error) << session;
        EXPECT_TRUE(a.has(k500)) << session;
    }
}

// At level 2 the whole response is traced, its cookies hidden.
TEST_F(CapturedResponse, TraceHidesCookiesAndNamesAnEmptyResponse) {
    zkntest::TraceCapture capture;
    ZKNTrace* trace = ZKNTraceRegistry::instance()->get("kvsarnik.response");
    ASSERT_NE(trace, nullptr);
    trace->setLevel(2);
    answer(kNotFound, "sid-1");
    answer("", "", "");
    trace->setLevel(0);
    const std::string text = capture.all("kvsarnik.response");
    EXPECT_NE(text.find("Handling response: [www-id] sid-1 404\nHTTP/1.1 404 Not Found\r\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("Set-Cookie: <hidden>"), std::string::npos) << text;
    EXPECT_EQ(text.find("back-end-secret"), std::string::npos) << text;
    EXPECT_NE(text.find("Handling response: [<no vhost id>] <no session id> "), std::string::npos) << text;
    EXPECT_NE(text.find("<empty body>"), std::string::npos) << text;
}

}  // namespace
