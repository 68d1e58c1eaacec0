// The login-form assistant and the self-posting form redirect on requests
// written by the plug-in's question writer: what a page's scan finds, the
// recognition of a form's POST, the page with the request it keeps, the
// posted fields, and the answer after a login.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "module_fixture.h"
#include "pages/zkn_proxy_i18n_response.h"
#include "pic_msgs.h"
#include "proxy_rig.h"
#include "zkn/module/zkn_form_assistant.h"
#include "zkn/module/zkn_form_redirect.h"
#include "zkn/module/zkn_pre_authzn_module.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_ref.h"
#include "zkn/msg/zkn_web_trans_answer.h"
#include "zkn_log_capture.h"

namespace zkntest {
namespace {

struct Owner : ZKNPreAuthznModule {
    uint32_t shutdown() override { return 0; }
    uint32_t handlePreAuthzn(ZKNProxyTransaction*, ZKNSessionRef*, ZKNProxyDecision*) override { return 0; }
};

class FormAssistant : public ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        // The message capture of the fixture chose the process's
        // installation root.
        const char* root = getenv("KV_INSTALL_ROOT");
        ASSERT_NE(root, nullptr);
        pages = std::string(root) + "/opt/kvsarnik/nls/html/C/utf-8/";
        std::filesystem::create_directories(pages);
        // A long page: "zkn_url" straddles the 255th byte, "%POST_URL%" is
        // last, after both fields.
        std::string filler(246, 'x');
        page("fa-long.html", "<p>" + filler + "</p><input name=\"zkn_url\" value=\"%URL%\">" + std::string(300, ' ') +
                                 "<input name=\"zkn_http_body\" value=\"%HTTP_BODY%\"><form action=\"%POST_URL%\">");
        page("fa-session.html", "<form action=\"/fa/login\">%USERNAME%</form>");
        page("fa-redirect.html", "<form action='%POST_URL%'>%CUSTOM%</form>");
        load("[www]\nmax-cached-http-body = 100\n");
        ASSERT_EQ(initModule(module, "fa"), 0u);
        ASSERT_EQ(owner.initializeBase(&module), 0u);
    }
    void TearDown() override {
        for (const std::string& name : written) std::filesystem::remove(pages + name);
        owner.shutdownBase();
        ModuleTest::TearDown();
    }
    void page(const std::string& name, const std::string& text) {
        std::ofstream(pages + name) << text;
        written.push_back(name);
    }
    uint32_t init(ZKNFormAssistant& a, const char* file, const std::vector<ZKNString>& fields = {},
                  unsigned required = 0) {
        return a.initialize(&owner, ZKNLCPStringRef(file), ZKNStringRef("/fa/login"),
                            fields.empty() ? nullptr : fields.data(), required,
                            static_cast<unsigned>(fields.size()) - required);
    }
    ProxyRig& request(const std::string& method, const std::string& uri, const std::string& query = "",
                      const std::string& body = "", const std::string& headers = "", int contentLength = -1) {
        rigs.push_back(std::make_unique<ProxyRig>());
        ProxyRig& rig = *rigs.back();
        rig.plugin.request.method = method;
        rig.plugin.request.uri = uri;
        rig.plugin.request.query = query;
        rig.plugin.server->port = 80;
        const int length = contentLength >= 0 ? contentLength : static_cast<int>(body.size());
        rig.plugin.request.http = method + " " + uri + (query.empty() ? "" : "?" + query) +
                                  " HTTP/1.1\r\nHost: www.example.com\r\n" + headers +
                                  (body.empty() && contentLength < 0
                                       ? ""
                                       : "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                             std::to_string(length) + "\r\n") +
                                  "\r\n" + body;
        rig.build();
        return rig;
    }
    ZKNSession* session(ZKNSessionRef& ref) {
        ZKNSession* s = owner.createSession();
        s->lock(true);
        ref.setSession(s);
        return s;
    }

    std::string pages;
    std::vector<std::string> written;
    ZKNModule module;
    Owner owner;
    std::vector<std::unique_ptr<ProxyRig>> rigs;
};

// The whole page is read: names across the first 255 bytes and a late
// "%POST_URL%" are found. A redirect URL carries the body only, and a page
// that cannot be read fails the set-up.
TEST_F(FormAssistant, WhatAPagesScanFinds) {
    struct Case {
        const char* file;
        uint32_t status;
        bool url, body, postURL;
    } const cases[] = {
        {"fa-long.html", 0, true, true, true},
        {"fa-session.html", 0, false, false, false},
        {"/elsewhere/login?x=%URL%", 0, false, true, false},
        {"fa-missing.html", DVZIC0004E, false, false, false},
    };
    for (const Case& c : cases) {
        ZKNFormAssistant a;
        EXPECT_EQ(init(a, c.file), c.status) << c.file;
        if (c.status != 0) continue;
        EXPECT_EQ(a.hasURLField(), c.url) << c.file;
        EXPECT_EQ(a.hasBodyField(), c.body) << c.file;
        EXPECT_EQ(a.hasPostURLMacro(), c.postURL) << c.file;
        EXPECT_EQ(a.maxCachedBody(), c.body ? 100u : 0u) << c.file;
    }
}

// The form's POST is recognised by its URI or by its query; another method
// is the web server's 404; any other request is not the form's.
TEST_F(FormAssistant, RecognisingTheFormsPost) {
    ZKNFormAssistant a;
    ASSERT_EQ(init(a, ""), 0u);
    struct Case {
        const char* method;
        const char* uri;
        const char* query;
        uint32_t status;
        zkn_proxy_rsp_code_e code;
    } const cases[] = {
        {"POST", "/fa/login", "", 0, zkn_continue},
        {"POST", "/closed/page", "/fa/login", 0, zkn_continue},
        {"GET", "/fa/login", "", 0, zkn_send_default_rsp_to_client},
        {"POST", "/fa/login2", "", DVZIC0002E, zkn_continue},
        {"POST", "/closed/page", "/fa/login&x", DVZIC0002E, zkn_continue},
        {"POST", "/FA/LOGIN", "", DVZIC0002E, zkn_continue},
    };
    for (const Case& c : cases) {
        ProxyRig& rig = request(c.method, c.uri, c.query);
        EXPECT_EQ(a.verifyRequest(rig.transaction.get()), c.status) << c.method << " " << c.uri << "?" << c.query;
        EXPECT_EQ(rig.transaction->answerCode(), c.code) << c.uri;
    }
}

// Without "zkn_url" the session keeps the request: made when there is
// none, and a second challenge keeps the first URL. With "%POST_URL%" the
// form posts to the interrupted URL without its query, the action URI as
// the query.
TEST_F(FormAssistant, TheKeptRequestAndThePostURL) {
    ZKNFormAssistant bySession;
    ASSERT_EQ(init(bySession, "fa-session.html"), 0u);
    ZKNSessionRef ref;
    ProxyRig& first = request("GET", "/closed/a.html", "x=1");
    ASSERT_EQ(bySession.generateFormRequest(first.transaction.get(), &ref, nullptr, true), 0u);
    ASSERT_NE(ref.getSession(), nullptr) << "a session is made for the URL";
    EXPECT_STREQ(ref.getSession()->getPostAuthURL(), "http://www.example.com/closed/a.html?x=1");
    ProxyRig& second = request("GET", "/closed/b.html");
    ASSERT_EQ(bySession.generateFormRequest(second.transaction.get(), &ref, nullptr, true), 0u);
    EXPECT_STREQ(ref.getSession()->getPostAuthURL(), "http://www.example.com/closed/a.html?x=1");
    ref.destroySession();

    ZKNFormAssistant inPage;
    ASSERT_EQ(init(inPage, "fa-long.html"), 0u);
    ProxyRig& asked = request("GET", "/closed/a.html", "x=1");
    ASSERT_EQ(inPage.generateFormRequest(asked.transaction.get(), &ref, nullptr, true), 0u);
    const std::string body = bodyOf(asked.commands());
    EXPECT_NE(body.find("action=\"http://www.example.com/closed/a.html?/fa/login\""), std::string::npos) << body;
    EXPECT_NE(body.find("value=\"http://www.example.com/closed/a.html?x=1\""), std::string::npos) << body;
    EXPECT_EQ(ref.getSession(), nullptr) << "the page carries the request: no session";
}

// A POST's body goes into the page up to the host's maximum; a larger one
// stays behind (DVZIC1115W) and the page leads back to the Referer; a body
// not yet received is asked for once.
TEST_F(FormAssistant, TheInterruptedBody) {
    LogCapture& log = LogCapture::get();
    ZKNFormAssistant a;
    ASSERT_EQ(init(a, "fa-long.html"), 0u);
    ZKNSessionRef ref;
    ProxyRig& small = request("POST", "/closed/order", "", "a=1&b=2");
    ASSERT_EQ(a.generateFormRequest(small.transaction.get(), &ref, nullptr, true), 0u);
    // Base64 of "a=1&b=2", form-encoded.
    EXPECT_NE(bodyOf(small.commands()).find("value=\"YT0xJmI9Mg%3D%3D\""), std::string::npos) << bodyOf(small.commands());

    ProxyRig& large = request("POST", "/closed/order", "", std::string(101, 'x'), "Referer: http://www.example.com/shop\r\n");
    ASSERT_EQ(a.generateFormRequest(large.transaction.get(), &ref, nullptr, true), 0u);
    EXPECT_NE(log.textOf(DVZIC1115W).find("(101)"), std::string::npos) << log.textOf(DVZIC1115W);
    const std::string page = bodyOf(large.commands());
    EXPECT_NE(page.find("name=\"zkn_url\" value=\"http://www.example.com/shop\""), std::string::npos) << page;
    EXPECT_NE(page.find("name=\"zkn_http_body\" value=\"\""), std::string::npos) << page;

    ProxyRig& partial = request("POST", "/closed/order", "", "a=1", "", 50);
    EXPECT_EQ(a.generateFormRequest(partial.transaction.get(), &ref, nullptr, true), DVZIC0002E);
    EXPECT_EQ(partial.transaction->answerCode(), zkn_require_more_body_data);
}

// The posted fields: required ones first; an optional one absent reads as
// empty, a required one absent is refused (DVZIC0403E naming it); a body
// not complete is asked for.
TEST_F(FormAssistant, RetrievingThePostedFields) {
    LogCapture& log = LogCapture::get();
    ZKNFormAssistant a;
    ASSERT_EQ(init(a, "", {ZKNString("user", -1), ZKNString("pw", -1), ZKNString("extra", -1)}, 2), 0u);
    ZKNString values[3];
    ProxyRig& full = request("POST", "/fa/login", "", "pw=s%20e&user=al%C3%AFce");
    ASSERT_EQ(a.retrievePostData(full.transaction.get(), values), 0u);
    EXPECT_EQ(text(values[0]), "al\xC3\xAF" "ce");
    EXPECT_EQ(text(values[1]), "s e");
    EXPECT_EQ(text(values[2]), "");
    ProxyRig& missing = request("POST", "/fa/login", "", "user=alice&extra=1");
    EXPECT_EQ(a.retrievePostData(missing.transaction.get(), values), DVZIC0402E);
    EXPECT_NE(log.textOf(DVZIC0403E).find("[www:fa] The submitted form is missing a required field: pw."),
              std::string::npos)
        << log.textOf(DVZIC0403E);
    ProxyRig& partial = request("POST", "/fa/login", "", "user=a", "", 40);
    EXPECT_EQ(a.retrievePostData(partial.transaction.get(), values), DVZIC0002E);
    EXPECT_EQ(partial.transaction->answerCode(), zkn_require_more_body_data);
}

// After the login: the way back, the marker of a page that kept nothing,
// and the authentication URI the session records.
TEST_F(FormAssistant, TheAnswerAfterTheLogin) {
    ZKNFormAssistant a;
    ASSERT_EQ(init(a, "fa-long.html"), 0u);
    struct Case {
        const char* form;
        uint32_t status;
        const char* location;
        const char* authnURI;
    } const cases[] = {
        {"zkn_url=http%3A%2F%2Fwww.example.com%2Fa%2Fb.html%3Fq%3D1", 0, "http://www.example.com/a/b.html?q=1",
         "/a/b.html"},
        {"zkn_url=%2Fx%2Fy%3Fz", 0, "/x/y?z", "/x/y"},
        {"zkn_url=zkn_url_to_be_ignored", DVZIC0093I, "", ""},
        {"zkn_url=", DVZIC0093I, "", ""},
        {"zkn_url=http%3A%2F%2Felsewhere.example%2F", DVZIC0093I, "", ""},
    };
    for (const Case& c : cases) {
        ZKNSessionRef ref;
        ZKNSession* s = session(ref);
        ProxyRig& rig = request("POST", "/fa/login", "", c.form);
        EXPECT_EQ(a.generatePostResponse(rig.transaction.get(), &ref), c.status) << c.form;
        if (c.status == 0) {
            EXPECT_EQ(rig.transaction->answerCode(), zkn_send_rsp_to_client) << c.form;
            bool found = false;
            for (const std::string& line : rig.commands())
                found = found || line == std::to_string(zkn_rsp_set_header) + " Location: " + c.location;
            EXPECT_TRUE(found) << c.form;
            ZKNStringRef uri;
            ASSERT_EQ(s->getAuthnURI(&uri), 0u);
            EXPECT_EQ(text(uri), c.authnURI) << c.form;
        }
        ref.destroySession();
    }
}

// The self-posting page: the pairs as hidden fields, the latest first,
// each escaped so that a quote cannot end its attribute; none gives an
// empty field list.
TEST_F(FormAssistant, TheFormRedirectPage) {
    ZKNProxyi18nMacroFile file;
    ASSERT_EQ(file.initialize(mgr, ZKNStringRef("www"), "fa-redirect.html", 0x3ffff, false), 0u);
    ProxyRig& rig = request("GET", "/x");
    ZKNFormRedirect redirect(ZKNStringRef("https://target.example/sso"), &file, rig.transaction->cachingAllocator());
    ASSERT_EQ(redirect.addField(ZKNStringRef("a"), ZKNStringRef("1")), 0u);
    ASSERT_EQ(redirect.addField(ZKNStringRef("b"), ZKNStringRef("it's <2>")), 0u);
    ASSERT_EQ(redirect.send(rig.transaction.get()), 0u);
    EXPECT_EQ(bodyOf(rig.commands()),
              "<form action='https://target.example/sso'>"
              "<INPUT TYPE='HIDDEN' NAME='b' VALUE='it&#39;s &lt;2&gt;'>\n"
              "<INPUT TYPE='HIDDEN' NAME='a' VALUE='1'>\n</form>");
    ProxyRig& none = request("GET", "/x");
    ZKNFormRedirect empty(ZKNStringRef("https://target.example/sso"), &file, none.transaction->cachingAllocator());
    ASSERT_EQ(empty.send(none.transaction.get()), 0u);
    EXPECT_EQ(bodyOf(none.commands()), "<form action='https://target.example/sso'></form>");
}

}  // namespace
}  // namespace zkntest
