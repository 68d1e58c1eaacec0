// Captured back-end responses through the captured-response handler: a
// request whose module asks for the response is saved in the session, the
// response that comes back restores it and is answered by the response
// module, and the saved request is gone afterwards.
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "model/zkn_proxy_response_session_data.h"
#include "pic_msgs.h"
#include "road_rig.h"
#include "road_world.h"
#include "trace_capture.h"
#include "zkn/module/zkn_module_if.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_data_mgr.h"
#include "zkn/module/zkn_session_data_strings.h"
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
    /* More configuration after the modules' stanzas. */
    virtual std::string moreConfig() const { return ""; }
    void SetUp() override {
        world = std::make_unique<zkntest::RoadWorld>("", kModules + moreConfig());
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
    static std::string text(const ZKNStringRef& s) {
        return s.getData() != nullptr ? std::string(s.getData(), static_cast<size_t>(s.getLen())) : "";
    }
    /* The saved request among a session's data objects, or null. */
    static ZKNProxyResponseSessionData* savedRequest(ZKNSession* session) {
        ZKNSessionDataMgr* data = session->dataMgr();
        for (int key = 0; key < data->elementCount(); ++key)
            if (auto* saved = dynamic_cast<ZKNProxyResponseSessionData*>(data->getDataObj(key))) return saved;
        return nullptr;
    }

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

// The saved request lives in this process only. The whole session,
// marshalled through its data manager as the session server receives it,
// carries no entry for it; a session rebuilt from those entries has every
// other object back and no saved request, and going away it leaves the
// original findable under their common identifier.
TEST_F(CapturedResponse, MarshalledSessionCarriesNoSavedRequest) {
    auto& log = zkntest::LogCapture::get();
    const std::string key = capturingRequest();
    ZKNSession* session = nullptr;
    ASSERT_EQ(ZKNSession::locateSession(ZKNStringRef(key.c_str()), &session), 0u);
    ASSERT_NE(savedRequest(session), nullptr) << "the capturing request saved itself in the session";
    session->setLifetimeExpirationTime(1900000000);

    ZKNSessionDataStrings table;
    ASSERT_EQ(session->dataMgr()->marshal(&table, true), 0u);
    std::string marshalled;
    bool responseEntry = false;
    table.forEach([&](const ZKNSessionDataStrings::Key& k, const ZKNSessionDataStrings::Data& v) {
        const ZKNString& value = v.value();
        marshalled += text(k.prefix()) + " " + text(k.name()) + " = " +
                      text(ZKNStringRef(value.getData(), value.getLen())) + "\n";
        responseEntry = responseEntry || text(k.prefix()) == text(ZKNProxyResponseSessionData::m_instance);
    });
    EXPECT_FALSE(responseEntry) << marshalled;
    EXPECT_NE(marshalled.find("com.bexolin.dv.qx.credential"), std::string::npos) << marshalled;

    // The reader: a new session of the same module, as a replica is made.
    ZKNModuleIF* module = session->module();
    auto* copy = new (static_cast<ZKNAllocator*>(nullptr))
        ZKNSession(module->lockMgr(), module->time(), 0, module, nullptr);
    log.clear();
    EXPECT_EQ(copy->dataMgr()->unmarshal(&table), 0u) << marshalled;
    EXPECT_FALSE(log.has(DVZIC1056E)) << "the saved request's kind is unknown to the reader: "
                                      << log.textOf(DVZIC1056E);
    EXPECT_EQ(savedRequest(copy), nullptr) << "nothing in the saved request's place";
    ZKNStringRef original, rebuilt;
    ASSERT_EQ(session->getSessionID(&original), 0u);
    ASSERT_EQ(copy->getSessionID(&rebuilt), 0u);
    EXPECT_EQ(text(rebuilt), text(original));
    EXPECT_EQ(copy->getLifetimeExpirationTime(), 1900000000);
    EXPECT_EQ(copy->getCreationTime(), session->getCreationTime());
    EXPECT_EQ(copy->isUnauthCred(), session->isUnauthCred());
    EXPECT_NE(copy->getCredential(), 0) << "the credential came back from its exported text";
    EXPECT_EQ(text(*copy->userName()), text(*session->userName()));
    EXPECT_EQ(copy->canBeTerminated(), session->canBeTerminated());
    copy->deleteMe();
    session->unlock();

    ZKNSession* again = nullptr;
    ASSERT_EQ(ZKNSession::locateSession(ZKNStringRef(key.c_str()), &again), 0u)
        << "the rebuilt session took the original's table entry with it";
    EXPECT_EQ(again, session);
    again->unlock();
    // And the saved request is still there for the back end's answer.
    EXPECT_EQ(answer(kNotFound, key).code, zkn_send_rsp_to_client);
}

/* The same road with an error page whose template names every value a
 * restored request would give. */
class CapturedResponsePage : public CapturedResponse {
protected:
    std::string moreConfig() const override {
        std::ofstream(zkntest::processPageRoot() + "/opt/kvsarnik/nls/html/C/utf-8/unrestored.html")
            << "URL=%URL%\nH=%HOSTNAME%\nHB=%HTTP_BASE%\nHSB=%HTTPS_BASE%\nR=%REFERER%\nBU=%BACK_URL%\n"
               "BN=%BACK_NAME%\nCK=%COOKIES%\nB=%HTTP_BODY%\nEC=%ERROR_CODE%\nET=%ERROR_TEXT%\nend\n";
        return "[error-pages]\ndefault = error.html\n0x35f02417 = unrestored.html\n";
    }
};

// A second answer for a request already answered: no saved request, so
// the page is made with "unavailable" for every value of the request, and
// the answer is a severe error with status 500.
TEST_F(CapturedResponsePage, UnrestoredRequestGivesThePageOfUnavailableValues) {
    auto& log = zkntest::LogCapture::get();
    const std::string key = capturingRequest();
    ASSERT_EQ(answer(kNotFound, key).code, zkn_send_rsp_to_client);
    log.clear();
    const Answer second = answer(kNotFound, key);
    EXPECT_EQ(second.status, 0u);
    EXPECT_EQ(second.code, zkn_severe_error);
    EXPECT_TRUE(second.has(k500));
    ASSERT_TRUE(log.has(DVZIC0280E));
    EXPECT_NE(log.textOf(DVZIC0280E).find("0x35f02417"), std::string::npos) << log.textOf(DVZIC0280E);

    const std::string page = "\n" + second.body;
    struct Line {
        const char* macro;
        std::string shown;
    } const lines[] = {
        {"URL", "unavailable"},
        {"H", "unavailable"},
        // Protocol 0 is plain HTTP, and port 0 is not the default port.
        {"HB", "http://unavailable:unavailable"},
        {"HSB", ""},
        {"R", "unavailable"},
        {"BU", "unavailable"},
        {"BN", "BACK"},
        {"CK", "unavailable"},
        // The body goes into a page as form-encoded base64, as any body.
        {"B", "dW5hdmFpbGFibGU%3D"},
        {"EC", "0x35F02417"},
    };
    for (const Line& line : lines)
        EXPECT_NE(page.find(std::string("\n") + line.macro + "=" + line.shown + "\n"), std::string::npos)
            << line.macro << " in\n" << page;
    const size_t errorText = page.find("\nET=");
    ASSERT_NE(errorText, std::string::npos) << page;
    const std::string shown = page.substr(errorText + 4, page.find("\nend", errorText) - errorText - 4);
    // The server-error text is the failure's own words, no more.
    EXPECT_EQ(shown, "The requested session data was not found.");
    EXPECT_EQ(page.find("www.example.com"), std::string::npos) << "nothing of the original request: " << page;
}

}  // namespace
