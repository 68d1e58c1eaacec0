// The cross-domain token answer through kvsarnikd's road in this process:
// a test module asks for the answer on "/qzrvcdsso", and a stand-in
// "sso-create" mechanism gives the target URL, the token and the referer
// (or a failure): the redirect, the self-posting form, the cleaned target
// and the refusals.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kv/ytauthn.h"
#include "pic_msgs.h"
#include "product_world.h"
#include "zkn/msg/zkn_web_trans_answer.h"
#include "zkn/zkn_sso_token_response.h"
#include "zkn_log_capture.h"

namespace {

using zkntest::Answer;
using zkntest::Browser;

const std::string kWWW =
    "session = sesscookie\nauthentication = forms\npre-authzn = forms\npost-authzn = forms, ssotoken\n";

std::string config(const std::string& token) {
    return "[modules]\nforms = kvzkn-forms-module\nsesscookie = kvzkn-sesscookie-module\n"
           "ssotoken = kvzkntest-ssotoken\n"
           "[authentication-levels:www]\n1 = forms\n[forms]\n"
           "[sesscookie]\nmax-entries = 100\ntimeout = 600\ninactive-timeout = 600\n"
           "http-cookie-name = KV-SESSION\nhttps-cookie-name = KV-SESSION-S\n"
           "[ssotoken]\n" + token +
           "[error-pages]\ndefault = error.html\n0x35f0205d = login_success.html\n";
}

const std::string kURL = "http://b.example.org/app/page?x=1&KV-ID=old&KV-CDSSO-POST=1";
const std::string kToken = "KV-ID=tok-1";
const std::string kReferer = "KV-REFERER=http://www.example.com/start";

class SSOTokenResponse : public testing::Test {
protected:
    void start(const std::string& token = "") {
        world = std::make_unique<zkntest::ProductWorld>(kWWW, config(token));
        ASSERT_EQ(world->start(), 0u);
        browser = std::make_unique<Browser>(world->handler);
        const Answer page = browser->get("/closed/a.html");
        const auto [path, query] = zkntest::actionOf(page.body);
        const Answer login =
            browser->post(path, zkntest::loginForm(page.body, "alice", zkntest::kAlicePassword), {}, query);
        ASSERT_EQ(login.code, zkn_send_rsp_to_client) << login.body;
    }
    /* The mechanism's answer for the next requests: its arguments, or
     * none at all ("sso-create" not configured). */
    void mechanism(const std::vector<std::string>& args, bool configured = true) {
        std::string value = std::string(ZKNTEST_SSOCREATE_MECHANISM) + " &";
        for (const std::string& a : args) value += " " + a;
        std::vector<ytauthn_entry_t> mechanisms;
        if (configured) mechanisms.push_back({"sso-create", value.c_str()});
        std::vector<ytauthn_entry_t> levels = {{"level", "unauthenticated"}, {"level", "password"}};
        ytauthn_stanza_t m{static_cast<uint32_t>(mechanisms.size()), mechanisms.data()};
        ytauthn_stanza_t l{static_cast<uint32_t>(levels.size()), levels.data()};
        unsigned long status = 1;
        ytauthn_init(&m, &l, &status);
        ASSERT_EQ(status, 0u);
    }
    static std::vector<std::string> three(const std::string& url = kURL) {
        return {"attr:cdsso-redirect-url=" + url, "attr:cdsso-token=" + kToken, "attr:cdsso-referer=" + kReferer};
    }

    std::unique_ptr<zkntest::ProductWorld> world;
    std::unique_ptr<Browser> browser;
};

// Threshold -1: always the redirect, the target's old token, referer and
// marker arguments removed and the new ones added with "?" or "&".
TEST_F(SSOTokenResponse, TheRedirectCarriesTheTokenAndTheReferer) {
    ASSERT_NO_FATAL_FAILURE(start());
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string location;
    } const cases[] = {
        {"query kept, old arguments gone", three(),
         "http://b.example.org/app/page?x=1&" + kReferer + "&" + kToken},
        {"no query", three("http://b.example.org/app/page"), "http://b.example.org/app/page?" + kReferer + "&" + kToken},
        {"only old arguments", three("http://b.example.org/p?KV-ID=a&KV-REFERER=b"),
         "http://b.example.org/p?" + kReferer + "&" + kToken},
        {"the URL alone", {"attr:cdsso-redirect-url=http://b.example.org/plain?KV-ID=kept"},
         "http://b.example.org/plain?KV-ID=kept"},
    };
    for (const Case& c : cases) {
        ASSERT_NO_FATAL_FAILURE(mechanism(c.args));
        const Answer a = browser->get("/qzrvcdsso", {}, "http://b.example.org/app/page");
        EXPECT_NE(a.code, zkn_continue) << c.what;
        EXPECT_TRUE(a.has(std::to_string(zkn_rsp_set_response_code) + " 302")) << c.what;
        EXPECT_EQ(a.header("Location"), c.location) << c.what;
    }
}

// Identity information of the wrong shape, a status of the mechanism and
// a missing mechanism answer no token; the framework failure is logged.
TEST_F(SSOTokenResponse, RefusalsSendNoToken) {
    ASSERT_NO_FATAL_FAILURE(start());
    zkntest::LogCapture& log = zkntest::LogCapture::get();
    struct Case {
        const char* what;
        std::vector<std::string> args;
        bool configured;
    } const cases[] = {
        {"a name twice", {"attr:cdsso-redirect-url=http://b/x", "attr:cdsso-token=" + kToken, "attr:cdsso-token=" + kToken}, true},
        {"an empty value", {"attr:cdsso-redirect-url=http://b/x", "attr:cdsso-token=", "attr:cdsso-referer=" + kReferer}, true},
        {"two attributes", {"attr:cdsso-redirect-url=http://b/x", "attr:cdsso-token=" + kToken}, true},
        {"an unknown name alone", {"attr:cdsso-url=http://b/x"}, true},
        {"the mechanism's status", {"status=0x35f02016"}, true},
        {"not configured", {}, false},
    };
    for (const Case& c : cases) {
        log.clear();
        ASSERT_NO_FATAL_FAILURE(mechanism(c.args, c.configured));
        const Answer a = browser->get("/qzrvcdsso", {}, "x");
        EXPECT_EQ(a.header("Location").find("tok-1"), std::string::npos) << c.what;
        EXPECT_EQ(a.body.find("tok-1"), std::string::npos) << c.what;
        EXPECT_FALSE(a.has(std::to_string(zkn_rsp_set_response_code) + " 302")) << c.what;
        if (!c.configured) {
            EXPECT_TRUE(log.has(DVZIC0023E)) << c.what;
        }
    }
}

// From the threshold on, the page posts the referer and the token to the
// target, whose URL then carries the marker; one below it, the redirect.
TEST_F(SSOTokenResponse, LongAnswersBecomeTheSelfPostingForm) {
    // The cleaned URL "http://b.example.org/app/page?x=1", the token and the
    // referer, and 2.
    const size_t length = std::string("http://b.example.org/app/page?x=1").size() + kToken.size() + kReferer.size() + 2;
    ASSERT_NO_FATAL_FAILURE(start("form-redirect-minimum-size = " + std::to_string(length) + "\n"));
    ASSERT_NO_FATAL_FAILURE(mechanism(three()));
    const Answer form = browser->get("/qzrvcdsso", {}, "x");
    EXPECT_NE(form.code, zkn_continue) << form.body;
    EXPECT_EQ(form.header("Location"), "");
    EXPECT_NE(form.body.find("action=\"http://b.example.org/app/page?x=1&KV-CDSSO-POST=1\""), std::string::npos)
        << form.body;
    EXPECT_NE(form.body.find("NAME='KV-REFERER' VALUE='http&#58;//www.example.com/start'"), std::string::npos)
        << form.body;
    EXPECT_NE(form.body.find("NAME='KV-ID' VALUE='tok-1'"), std::string::npos) << form.body;

    ASSERT_NO_FATAL_FAILURE(mechanism(three("http://b.example.org/app/pag?x=1")));
    const Answer shorter = browser->get("/qzrvcdsso", {}, "x");
    EXPECT_TRUE(shorter.has(std::to_string(zkn_rsp_set_response_code) + " 302")) << "one below the threshold";
}

TEST(CDSSOKeyName, LeadingDotsOfTheDomainGo) {
    struct Case {
        const char* domain;
        const char* name;
    } const cases[] = {{"..example.com", "cdsso-key:example.com"}, {"example.com", "cdsso-key:example.com"},
                       {"...", "cdsso-key:"}, {"", "cdsso-key:"}};
    for (const Case& c : cases) {
        ZKNString out;
        ZKNString prefix, domain;
        prefix.set("cdsso-key", -1);
        domain.set(c.domain, -1);
        ASSERT_EQ(zkn_cdsso_canonicalize_key_name(prefix, domain, &out), 0u);
        EXPECT_EQ(std::string(out.getData(), static_cast<size_t>(out.getLen())), c.name) << c.domain;
    }
}

}  // namespace
