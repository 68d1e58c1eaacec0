// Forms single sign-on through kvsarnikd's road in this process: alice logs
// in with the forms module, asks for the application's login page, the
// captured page comes back through the captured-response handler, and the
// browser's next request becomes the filled-in login form with her stored
// application credentials from the vault.
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "kv/kv_trace.h"
#include "zkn/zkn_trace.h"
#include "kv/olq.h"
#include "kvtest/policyctl.h"
#include "pic_msgs.h"
#include "product_world.h"
#include "zkn/module/zkn_module_if.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_data_mgr.h"
#include "zkn/module/zkn_session_data_strings.h"
#include "zkn/msg/zkn_question_factories.h"
#include "zkn/msg/zkn_web_rsp_question.h"
#include "zkn/msg/zkn_web_trans_answer.h"
#include "zkn/rh/zkn_proxy_captured_rsp_handler.h"
#include "zkn_fsso_module.h"
#include "zkn_all_traces.h"
#include "zkn_log_capture.h"

namespace {

using zkntest::AllTraces;

using zkntest::Answer;
using zkntest::Browser;

const std::string kWWW =
    "session = sesscookie\nauthentication = forms\npre-authzn = forms\npost-authzn = forms, fsso\nresponse = fsso\n";

const std::string kArguments =
    "[app-args]\nuser = vyn:username\npass = VYN:password\nlang = string:en\nwho = cred:AZN_CRED_PRINCIPAL_NAME\n"
    "\"note\" = string:a:b & c\nuser = string:guest\n";

std::string config(const std::string& page, const std::string& arguments) {
    return "[modules]\nforms = kvzkn-forms-module\nsesscookie = kvzkn-sesscookie-module\nfsso = kvzkn-fsso-module\n"
           "[authentication-levels:www]\n1 = forms\n"
           "[forms]\n"
           "[sesscookie]\nmax-entries = 100\ntimeout = 600\ninactive-timeout = 600\n"
           "http-cookie-name = KV-SESSION\nhttps-cookie-name = KV-SESSION-S\n"
           "[fsso]\nlogin-page-stanza = app-login\n"
           "[app-login]\n" + page + arguments +
           "[error-pages]\ndefault = error.html\n0x35f0205d = login_success.html\n";
}

const std::string kPage =
    "login-page = /closed/app/login*\nlogin-form-action = */app/check*\nargument-stanza = app-args\n"
    "vyn-resource = backend\n";

// The application's login page: a form outside the body, one inside whose
// action does not match, and the login form with hidden fields (one of
// which the configuration overrides) and fields the user would fill in.
const std::string kLoginPage =
    "<html><head><form action=\"/closed/app/check-head\"></form></head><body>"
    "<form action=\"/closed/app/search\"><input type=hidden name=q value=x></form>"
    "<form method=\"post\" action=\"/closed/app/check?lang=de\">"
    "<input type=\"hidden\" name=\"token\" value=\"t-1\">"
    "<input type=HIDDEN name=lang value=fr>"
    "<input type=text name=user><input type=password name=pass>"
    "<input name=plain value=\"p v\"><input type=submit name=go value=Go>"
    "</form><input type=hidden name=after value=no></body></html>";

class FormsSingleSignOn : public testing::Test {
protected:
    uint32_t start(const std::string& page = kPage, const std::string& arguments = kArguments) {
        world = std::make_unique<zkntest::ProductWorld>(kWWW, config(page, arguments));
        const std::string store = world->road.store;
        EXPECT_EQ(kvtest::policyctl(store, {"registry", "--type", "native", "--adapter", "no"}), 0);
        const char* binaries = getenv("KV_TEST_BINARY_DIR");
        EXPECT_NE(binaries, nullptr);
        if (binaries == nullptr) return 1;
        FILE* vault = popen((std::string(binaries) + "/platform/vault/vaultctl --store '" + store +
                             "' set alice r:backend alice-be")
                                .c_str(),
                            "w");
        EXPECT_NE(vault, nullptr);
        if (vault == nullptr) return 1;
        fputs("Backend pass&1\n", vault);
        EXPECT_EQ(pclose(vault), 0);
        EXPECT_EQ(kvreg_adapter_open(store.c_str(), nullptr), static_cast<unsigned long>(OLQ_S_OK));
        const uint32_t status = world->start();
        if (status == 0) {
            captured = std::make_unique<ZKNProxyCapturedRspHandler>();
            EXPECT_EQ(captured->initialize(2, &world->list, new ZKNWebRspQuestionFactory()), 0u);
        }
        return status;
    }
    void TearDown() override {
        captured.reset();
        world.reset();
        kvreg_adapter_close();
    }
    void logIn(Browser& b) {
        const Answer page = b.get("/closed/a.html");
        const auto [path, query] = zkntest::actionOf(page.body);
        const Answer login = b.post(path, zkntest::loginForm(page.body, "alice", zkntest::kAlicePassword), {}, query);
        ASSERT_EQ(login.code, zkn_send_rsp_to_client) << login.body;
    }
    /* The back end's response to a captured request, as the plug-in hands
     * it over. */
    Answer backEnd(const std::string& raw, const std::string& session) {
        ZKNWebRspQuestion question;
        question.setHTTPBuffer(ZKNBuffer(raw.data(), static_cast<int>(raw.size())));
        question.setVHostID(ZKNStringRef("www-id"));
        question.setSessionID(ZKNStringRef(session.c_str()));
        question.setIsSecure(0);
        return zkntest::answerOf(*captured, &question);
    }
    static std::string html(const std::string& body, const std::string& type = "text/html; charset=UTF-8") {
        return "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nSet-Cookie: APPSESSION=back-end-secret\r\n\r\n" +
               body;
    }
    /* Asks for the login page: the session the response is captured under. */
    std::string askLoginPage(Browser& b) {
        const Answer asked = b.get("/closed/app/login.jsp", {"If-None-Match: \"v1\""}, "a=1");
        EXPECT_EQ(asked.code, zkn_continue) << asked.body;
        EXPECT_TRUE(zkntest::removesHeader(asked, "If-None-Match")) << "the back end answers in full";
        return asked.text(zkn_rsp_capture_rsp);
    }

    std::unique_ptr<zkntest::ProductWorld> world;
    std::unique_ptr<ZKNProxyCapturedRspHandler> captured;
};

// The whole sign-on: the captured page gives a redirect to the form's
// action with a one-time marker (the action's own query kept), and the
// request that follows it is the form's POST with the hidden fields (the
// configured ones win, no field of another form or after the form), then
// the configured fields in stanza order, the vault's user and password
// among them; the Referer is the login page. The marker works once.
TEST_F(FormsSingleSignOn, TheLoginPageBecomesTheFilledInFormPost) {
    zkntest::LogCapture& log = zkntest::LogCapture::get();
    setenv("KV_TRACE_LEVELS", "*=9", 1);
    AllTraces traces;
    ASSERT_EQ(start(), 0u);
    // A component an earlier test of the program registered keeps the level
    // it had: the environment is read only as a component registers.
    if (ZKNTraceRegistry* registry = ZKNTraceRegistry::instance()) registry->setLevel(9);
    EXPECT_TRUE(log.has(DVZIC1038W)) << "the second rule for user is ignored";
    Browser b(world->handler);
    ASSERT_NO_FATAL_FAILURE(logIn(b));
    const std::string session = askLoginPage(b);
    ASSERT_FALSE(session.empty());

    const Answer redirect = backEnd(html(kLoginPage), session);
    ASSERT_EQ(redirect.code, zkn_send_rsp_to_client) << redirect.body;
    EXPECT_TRUE(redirect.has(std::to_string(zkn_rsp_set_response_code) + " 302")) << testing::PrintToString(redirect.commands);
    const std::string location = redirect.header("Location");
    const std::string prefix = "http://www.example.com/closed/app/check?lang=de&KVZKN-FSSO=";
    ASSERT_EQ(location.rfind(prefix, 0), 0u) << location;
    const std::string id = location.substr(prefix.size());
    EXPECT_EQ(id.size(), 36u) << id;
    EXPECT_EQ(redirect.body.find("back-end-secret"), std::string::npos) << "the page itself stays behind";

    const Answer post = b.get("/closed/app/check", {}, "lang=de&KVZKN-FSSO=" + id);
    EXPECT_EQ(post.code, zkn_continue) << post.body;
    EXPECT_EQ(post.text(zkn_req_set_method), "POST") << testing::PrintToString(post.commands);
    EXPECT_EQ(post.text(zkn_req_set_query), "lang=de");
    EXPECT_EQ(post.requestHeader("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(post.requestHeader("Referer"), "/closed/app/login.jsp");
    EXPECT_EQ(post.requestBody,
              "token=t-1&plain=p+v&go=Go&user=alice-be&pass=Backend+pass%261&lang=en&who=alice&note=a%3Ab+%26+c");

    const Answer again = b.get("/closed/app/check", {}, "lang=de&KVZKN-FSSO=" + id);
    EXPECT_TRUE(again.requestBody.empty()) << "a marker works once";
    EXPECT_NE(again.code, zkn_continue) << again.body;

    // A GET form's data becomes the query.
    const std::string second = askLoginPage(b);
    const Answer getRedirect = backEnd(
        html("<body><form method=get action=/closed/app/check><input type=hidden name=t value=2></form></body>"),
        second);
    const std::string getLocation = getRedirect.header("Location");
    ASSERT_NE(getLocation.find("?KVZKN-FSSO="), std::string::npos) << getLocation;
    EXPECT_NE(getLocation.substr(getLocation.find('=') + 1), id) << "each sign-on has a marker of its own";
    const Answer get = b.get("/closed/app/check", {}, getLocation.substr(getLocation.find('?') + 1));
    EXPECT_EQ(get.text(zkn_req_set_method), "GET");
    EXPECT_EQ(get.text(zkn_req_set_query), "t=2&user=alice-be&pass=Backend+pass%261&lang=en&who=alice&note=a%3Ab+%26+c");

    // What another server would take over of a pending sign-on holds no
    // vault value.
    const std::string third = askLoginPage(b);
    backEnd(html(kLoginPage), third);
    const std::string shared = zkntest::marshalledForOthers(third);
    EXPECT_NE(shared.find("fsso.redirectQuery=KVZKN-FSSO="), std::string::npos) << shared;
    EXPECT_EQ(shared.find("alice-be"), std::string::npos) << shared;
    EXPECT_EQ(shared.find("Backend"), std::string::npos) << shared;

    // Neither the vault password nor the filled-in form reaches a trace.
    const std::string all = traces.text();
    unsetenv("KV_TRACE_LEVELS");
    EXPECT_NE(all.find("kvsarnik.module.fsso"), std::string::npos) << "the module traced";
    EXPECT_EQ(all.find("Backend"), std::string::npos);
    EXPECT_EQ(all.find("alice-be"), std::string::npos);
}

// A pending sign-on that moves to another server: what travels holds no
// vault value, and the server that imports the session reads the vault
// again, so the form it posts carries the credential the vault holds then
// (changed here after the move), never one carried along.
TEST_F(FormsSingleSignOn, AMovedSessionReadsTheVaultAgain) {
    setenv("KV_TRACE_LEVELS", "*=9", 1);
    AllTraces traces;
    ASSERT_EQ(start(), 0u);
    // A component an earlier test of the program registered keeps the level
    // it had: the environment is read only as a component registers.
    if (ZKNTraceRegistry* registry = ZKNTraceRegistry::instance()) registry->setLevel(9);
    Browser b(world->handler);
    ASSERT_NO_FATAL_FAILURE(logIn(b));
    const std::string session = askLoginPage(b);
    const Answer redirect = backEnd(html(kLoginPage), session);
    const std::string location = redirect.header("Location");
    ASSERT_NE(location.find("KVZKN-FSSO="), std::string::npos) << location;
    const std::string marker = location.substr(location.find("KVZKN-FSSO="));

    // The session as the importing server rebuilds it: a new session of the
    // same module from the marshalled entries, whose data then replaces
    // what this server held (the old objects, vault values and all, go).
    ZKNSession* original = nullptr;
    ASSERT_EQ(ZKNSession::locateSession(ZKNStringRef(session.c_str()), &original), 0u);
    ZKNSessionDataStrings table;
    ASSERT_EQ(original->dataMgr()->marshal(&table, true), 0u);
    std::string travelled;
    table.forEach([&](const ZKNSessionDataStrings::Key& key, const ZKNSessionDataStrings::Data& data) {
        travelled += std::string(key.name().getData(), static_cast<size_t>(key.name().getLen())) + "=" +
                     std::string(data.value().getData(), static_cast<size_t>(data.value().getLen())) + "\n";
    });
    EXPECT_NE(travelled.find("fsso.redirectQuery=KVZKN-FSSO="), std::string::npos) << travelled;
    for (const char* secret : {"alice-be", "Backend", "QmFja2VuZC"})  // QmFja2VuZC: "Backend" in Base64
        EXPECT_EQ(travelled.find(secret), std::string::npos) << secret << " in " << travelled;
    ZKNModuleIF* module = original->module();
    auto* imported = new (static_cast<ZKNAllocator*>(nullptr))
        ZKNSession(module->lockMgr(), module->time(), 0, module, nullptr);
    ASSERT_EQ(imported->dataMgr()->unmarshal(&table), 0u) << travelled;
    // The rebuilt session, credential and data objects, takes the place of
    // the one the browser's cookie names.
    ASSERT_EQ(imported->clone(original, true, false), 0u);
    imported->deleteMe();
    original->unlock();

    // The vault changes after the move: the post shows it was read again.
    FILE* vault = popen((std::string(getenv("KV_TEST_BINARY_DIR")) + "/platform/vault/vaultctl --store '" +
                         world->road.store + "' set alice r:backend alice-be2")
                            .c_str(),
                        "w");
    ASSERT_NE(vault, nullptr);
    fputs("Moved pass&2\n", vault);
    ASSERT_EQ(pclose(vault), 0);

    const Answer post = b.get("/closed/app/check", {}, "lang=de&" + marker);
    EXPECT_EQ(post.code, zkn_continue) << post.body;
    EXPECT_EQ(post.text(zkn_req_set_method), "POST") << testing::PrintToString(post.commands);
    EXPECT_EQ(post.requestBody,
              "token=t-1&plain=p+v&go=Go&user=alice-be2&pass=Moved+pass%262&lang=en&who=alice&note=a%3Ab+%26+c");
    const std::string all = traces.text();
    unsetenv("KV_TRACE_LEVELS");
    for (const char* secret : {"Backend", "Moved pass", "alice-be"})
        EXPECT_EQ(all.find(secret), std::string::npos) << secret;
    // Nor the session cookie's value (its identifier part names the session
    // in traces; the rest is what makes the cookie unforgeable).
    const std::string cookie = b.cookie("KV-SESSION");
    ASSERT_GT(cookie.size(), 40u);
    for (const std::string& part : {cookie, cookie.substr(24, 20), cookie.substr(cookie.size() - 20)}) {
        const size_t at = all.find(part);
        EXPECT_EQ(at, std::string::npos) << part << ": " << all.substr(all.rfind('\n', at) + 1, 300);
    }
}

// Pages that cannot be used go to the browser as the back end sent them
// (Transfer-Encoding left out), with the warning that names the page; the
// warning shows the status and the start of the body, never the headers.
TEST_F(FormsSingleSignOn, PagesWithoutAUsableFormPassThrough) {
    ASSERT_EQ(start(), 0u);
    zkntest::LogCapture& log = zkntest::LogCapture::get();
    Browser b(world->handler);
    ASSERT_NO_FATAL_FAILURE(logIn(b));
    struct Case {
        const char* what;
        std::string raw;
        unsigned long message;  // 0: none besides DVZIC1024W
        bool warned;
    } const cases[] = {
        {"json", html("{\"a\":1}", "application/json"), DVZIC1048W, true},
        {"upper case type", html(kLoginPage, "TEXT/HTML"), DVZIC1048W, true},
        {"no type", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n<body><form action=/x></form></body>",
         DVZIC1049W, true},
        {"no matching form", html("<body><form action=/elsewhere></form></body>"), 0, true},
        {"form before the body", html("<form action=/closed/app/check></form><body></body>"), 0, true},
        {"redirect", "HTTP/1.1 302 Found\r\nLocation: /x\r\nSet-Cookie: APPSESSION=back-end-secret\r\n\r\n", 0, true},
        {"not found", "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\n\r\ngone", 0, false},
    };
    for (const Case& c : cases) {
        log.clear();
        const std::string session = askLoginPage(b);
        const Answer page = backEnd(c.raw, session);
        EXPECT_EQ(page.code, zkn_send_rsp_to_client) << c.what;
        EXPECT_TRUE(page.header("Location").find("KVZKN-FSSO") == std::string::npos) << c.what;
        EXPECT_EQ(page.header("Transfer-Encoding"), "") << c.what;
        if (c.message != 0) {
            EXPECT_TRUE(log.has(c.message)) << c.what;
        }
        EXPECT_EQ(log.has(DVZIC1024W), c.warned) << c.what;
        if (c.warned) {
            EXPECT_EQ(log.textOf(DVZIC1024W).find("back-end-secret"), std::string::npos) << c.what;
        }
        // The sign-on was given up: the next marker-less request is a new
        // one, and no marker of it is pending.
        EXPECT_EQ(zkntest::marshalledForOthers(session).find("fsso.redirectQuery"), std::string::npos) << c.what;
    }
}

// Configurations the start refuses: each missing required key of a
// login-page stanza reported, an unknown method, a missing argument stanza.
TEST_F(FormsSingleSignOn, ConfigurationErrors) {
    zkntest::LogCapture& log = zkntest::LogCapture::get();
    struct Case {
        const char* what;
        std::string page, arguments;
        unsigned long message;
        int count;
    } const cases[] = {
        {"missing keys", "login-form-action = *\nvyn-resource = backend\n", kArguments, DVZIC0222E, 2},
        {"unknown method", kPage, "[app-args]\nuser = ldap:cn\n", DVZIC1028W, 1},
        {"no argument stanza", kPage, "", DVZIC4004E, 1},
    };
    for (const Case& c : cases) {
        log.clear();
        EXPECT_NE(start(c.page, c.arguments), 0u) << c.what;
        const auto codes = log.codes();
        EXPECT_EQ(std::count(codes.begin(), codes.end(), c.message), c.count) << c.what;
        TearDown();
    }
}

// A pending sign-on whose redirect never came back is given up after 30
// seconds (DVZIC1059W); until then other requests of the session pass.
TEST_F(FormsSingleSignOn, APendingSignOnExpires) {
    ASSERT_EQ(start(), 0u);
    zkntest::LogCapture& log = zkntest::LogCapture::get();
    Browser b(world->handler);
    ASSERT_NO_FATAL_FAILURE(logIn(b));
    const std::string session = askLoginPage(b);
    backEnd(html(kLoginPage), session);
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_EQ(b.get("/closed/frame.html").code, zkn_continue);
    EXPECT_FALSE(log.has(DVZIC1059W)) << "a frame of the page passes while the sign-on is pending";
    // The module's clock ticks in whole seconds: ask until it gives up.
    while (!log.has(DVZIC1059W) && std::chrono::steady_clock::now() - begun < std::chrono::seconds(120)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_EQ(b.get("/closed/frame.html").code, zkn_continue);
    }
    EXPECT_TRUE(log.has(DVZIC1059W));
    EXPECT_GE(std::chrono::steady_clock::now() - begun, std::chrono::seconds(29));
}

}  // namespace
