// Basic authentication through kvsarnikd's road in this process: the
// challenge, sessions keyed on the Authorization value, sub-requests, the
// Authorization header the application receives, and what the start-up
// refuses.
#include <stdio.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kv/olq.h"
#include "kvtest/policyctl.h"
#include "pic_msgs.h"
#include "product_world.h"
#include "zkn/module/zkn_session.h"
#include "zkn/msg/zkn_web_trans_answer.h"
#include "zkn_log_capture.h"

namespace {

using zkntest::Answer;
using zkntest::Browser;

const char kAliceBasic[] = "Authorization: Basic YWxpY2U6QWxpY2UtcGFzcy0x";  // alice:Alice-pass-1
const char kAliceWrong[] = "Authorization: Basic YWxpY2U6d3Jvbmc=";          // alice:wrong
const char kAliceEmpty[] = "Authorization: Basic YWxpY2U6";                  // alice:

std::string config(const std::string& ba = "", const std::string& levels = "1 = ba\n") {
    return "[modules]\nba = kvzkn-ba-module\nforms = kvzkn-forms-module\nsesscookie = kvzkn-sesscookie-module\n"
           "[authentication-levels:www]\n" + levels +
           "[ba]\nmax-entries = 100\ntimeout = 600\ninactive-timeout = 600\n" + ba +
           "[sesscookie]\nmax-entries = 100\ntimeout = 600\ninactive-timeout = 600\n"
           "http-cookie-name = KV-SESSION\nhttps-cookie-name = KV-SESSION-S\n";
}

const std::string kWWW = "session = ba\nauthentication = ba\npost-authzn = ba\n";

class BasicAuth : public testing::Test {
protected:
    uint32_t start(const std::string& ba = "", const std::string& www = kWWW, const std::string& levels = "1 = ba\n") {
        world = std::make_unique<zkntest::ProductWorld>(www, config(ba, levels));
        return world->start();
    }
    size_t successes() { return lines(world->audit("zkn.www.authn.ba.successful")); }
    size_t failures() { return lines(world->audit("zkn.www.authn.ba.unsuccessful")); }
    static size_t lines(const std::string& text) {
        size_t n = 0;
        for (char c : text) n += c == '\n';
        return n;
    }
    /* The WWW-Authenticate values of an answer. */
    static std::vector<std::string> challenges(const Answer& a) {
        std::vector<std::string> out;
        for (const auto& [name, value] : a.headers)
            if (name == "WWW-Authenticate") out.push_back(value);
        return out;
    }

    std::unique_ptr<zkntest::ProductWorld> world;
};

// No credentials: one challenge naming the realm, for the web server to
// answer with its own 401; the right ones are served; a wrong or empty
// password gets the challenge again, the empty one without asking the
// mechanism.
TEST_F(BasicAuth, ChallengeAndCredentials) {
    for (const char* realm : {"", "Staff"}) {
        ASSERT_EQ(start(*realm ? std::string("basic-auth-realm = ") + realm + "\n" : ""), 0u);
        Browser b(world->handler);
        const Answer challenged = b.get("/closed/a.html");
        EXPECT_EQ(challenged.code, zkn_send_default_rsp_to_client);
        EXPECT_TRUE(challenged.has(std::to_string(zkn_rsp_set_response_code) + " 401"));
        EXPECT_EQ(challenges(challenged), std::vector<std::string>{std::string("basic realm=") + (*realm ? realm : "www")});
        EXPECT_TRUE(challenged.body.empty()) << "the web server's own body";

        EXPECT_EQ(b.get("/closed/a.html", {kAliceBasic}).code, zkn_continue);
        EXPECT_EQ(successes(), 1u);
        for (const char* wrong : {kAliceWrong, kAliceEmpty}) {
            const Answer again = b.get("/closed/a.html", {wrong});
            EXPECT_EQ(challenges(again).size(), 1u) << wrong;
            EXPECT_TRUE(again.has(std::to_string(zkn_rsp_set_response_code) + " 401")) << wrong;
        }
        EXPECT_EQ(failures(), 1u) << "the empty password never reached the mechanism";
        world.reset();
    }
}

// A header that is not one gets DVZIC0401E and no challenge (a browser would
// only send it again).
TEST_F(BasicAuth, AMalformedHeaderIsRefusedWithoutAChallenge) {
    ASSERT_EQ(start(), 0u);
    zkntest::LogCapture& log = zkntest::LogCapture::get();
    Browser b(world->handler);
    const Answer refused = b.get("/closed/a.html", {"Authorization: Basic !!!"});
    EXPECT_TRUE(log.has(DVZIC0401E));
    EXPECT_NE(log.textOf(DVZIC0401E).find("[www:ba]"), std::string::npos) << log.textOf(DVZIC0401E);
    EXPECT_TRUE(challenges(refused).empty());
    EXPECT_NE(refused.code, zkn_continue);
}

// Byte-identical headers share one session: the mechanism is asked once;
// the scheme word in another case is another value and another login.
TEST_F(BasicAuth, SessionsAreKeyedOnTheHeaderValue) {
    ASSERT_EQ(start(), 0u);
    Browser b(world->handler);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(b.get("/closed/a.html", {kAliceBasic}).code, zkn_continue);
    EXPECT_EQ(successes(), 1u);
    EXPECT_EQ(b.get("/closed/a.html", {"Authorization: basic YWxpY2U6QWxpY2UtcGFzcy0x"}).code, zkn_continue);
    EXPECT_EQ(successes(), 2u);
}

// With "strip-hdr = always" the application never sees the browser's
// header, and the request carries its session's identifier for the web
// server's sub-requests, which find the session by it; a client's own
// identifier header is dropped from an ordinary request, and a sub-request
// naming a session the basic session kind did not store is not given it.
TEST_F(BasicAuth, SubRequestsFindTheirSessionByItsIdentifierOnly) {
    ASSERT_EQ(start("strip-hdr = always\n",
                    "session = ba, sesscookie\nauthentication = ba, forms\npre-authzn = forms\npost-authzn = ba\n",
                    "1 = ba, forms\n"),
              0u);
    Browser b(world->handler);
    // The login stores the session after the application's header is
    // decided; the requests after it carry the identifier.
    ASSERT_EQ(b.get("/closed/a.html", {kAliceBasic}).code, zkn_continue);
    const Answer served = b.get("/closed/a.html", {kAliceBasic, "DVSarnik-BA-Session-ID: forged"});
    ASSERT_EQ(served.code, zkn_continue);
    EXPECT_TRUE(zkntest::removesHeader(served, "Authorization")) << testing::PrintToString(served.commands);
    EXPECT_TRUE(zkntest::removesHeader(served, "DVSarnik-BA-Session-ID"));
    const std::string id = served.requestHeader("DVSarnik-BA-Session-ID");
    ASSERT_EQ(id.size(), 24u);
    // Another server that takes the session over gets a salted digest of
    // the header, never the header.
    const std::string shared = zkntest::marshalledForOthers(id);
    EXPECT_NE(shared.find("ba-authenticated.digest="), std::string::npos) << shared;
    EXPECT_NE(shared.find("ba-authenticated.salt="), std::string::npos) << shared;
    EXPECT_EQ(shared.find("YWxpY2U6QWxpY2UtcGFzcy0x"), std::string::npos) << shared;

    zkntest::Ask sub;
    sub.uri = "/closed/included.html";
    sub.subRequest = true;
    sub.headers = {"DVSarnik-BA-Session-ID: " + id};
    EXPECT_EQ(zkntest::send(world->handler, sub).code, zkn_continue) << "the sub-request has the session";

    // A forms login keeps its session under the cookie; its identifier is
    // the cookie's first 24 characters, and names no basic session.
    Browser forms(world->handler);
    const Answer page = forms.get("/closed/a.html", {"Accept: text/html"});
    forms.post("/qzrvlogin.form", "username=alice&password=Alice-pass-1");
    const std::string cookie = forms.cookie("KV-SESSION");
    ASSERT_EQ(cookie.size(), 68u) << page.body;
    sub.headers = {"DVSarnik-BA-Session-ID: " + cookie.substr(0, 24)};
    EXPECT_NE(zkntest::send(world->handler, sub).code, zkn_continue) << "another module's session is not taken";
}

// What the application receives, by "strip-hdr" and "add-hdr".
TEST_F(BasicAuth, TheBackEndHeaderTable) {
    struct Case {
        const char* what;
        const char* ba;
        std::vector<std::string> headers;
        bool removed;         // the browser's header is removed
        const char* added;    // the header set, "" for none
    } const cases[] = {
        {"ignore, none", "", {kAliceBasic}, false, ""},
        {"always", "strip-hdr = always\n", {kAliceBasic}, true, ""},
        {"unauth, the authenticated header", "strip-hdr = unauth\n", {kAliceBasic}, false, ""},
        {"unauth, a second basic header", "strip-hdr = unauth\n", {kAliceBasic, "Authorization: Basic Ym9iOng="},
         true, ""},
        {"unauth, another scheme", "strip-hdr = unauth\n", {kAliceBasic, "Authorization: Negotiate abc"}, false, ""},
        {"supply with a user", "add-hdr = supply\nsupply-username = app\nsupply-password = App-pass-1\n",
         {kAliceBasic}, false, "Basic YXBwOkFwcC1wYXNzLTE="},
        {"supply with the session's user", "add-hdr = supply\nsupply-password = App-pass-1\n", {kAliceBasic}, false,
         "Basic YWxpY2U6QXBwLXBhc3MtMQ=="},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(start(c.ba), 0u) << c.what;
        Browser b(world->handler);
        const Answer served = b.get("/closed/a.html", c.headers);
        EXPECT_EQ(served.code, zkn_continue) << c.what;
        EXPECT_EQ(zkntest::removesHeader(served, "Authorization"), c.removed) << c.what;
        EXPECT_EQ(served.requestHeader("Authorization"), c.added) << c.what;
        world.reset();
    }
}

// "add-hdr = vyn": the user's credentials for the resource from the
// credential vault, looked up once per session and level.
TEST_F(BasicAuth, TheVaultsCredentialsForTheResource) {
    world = std::make_unique<zkntest::ProductWorld>(kWWW, config("add-hdr = vyn\nvyn-resource-name = backend\n"));
    const std::string store = world->road.store;
    ASSERT_EQ(kvtest::policyctl(store, {"registry", "--type", "native", "--adapter", "no"}), 0);
    const char* binaries = getenv("KV_TEST_BINARY_DIR");
    ASSERT_NE(binaries, nullptr);
    FILE* vault = popen((std::string(binaries) + "/platform/vault/vaultctl --store '" + store +
                         "' set alice r:backend alice-be").c_str(),
                        "w");
    ASSERT_NE(vault, nullptr);
    fputs("Backend-pass-1\n", vault);
    ASSERT_EQ(pclose(vault), 0);
    ASSERT_EQ(kvreg_adapter_open(store.c_str(), nullptr), static_cast<unsigned long>(OLQ_S_OK));
    ASSERT_EQ(world->start(), 0u);
    Browser b(world->handler);
    const Answer served = b.get("/closed/a.html", {kAliceBasic});
    EXPECT_EQ(served.code, zkn_continue);
    EXPECT_EQ(served.requestHeader("Authorization"), "Basic YWxpY2UtYmU6QmFja2VuZC1wYXNzLTE=");  // alice-be:Backend-pass-1
    EXPECT_EQ(b.get("/closed/a.html", {kAliceBasic}).requestHeader("Authorization"),
              "Basic YWxpY2UtYmU6QmFja2VuZC1wYXNzLTE=");
}

// Configurations the start refuses, with their messages (one world per
// process: a refused start leaves the authorization runtime to the process).
TEST_F(BasicAuth, AStripWordOutsideItsListIsRefused) { EXPECT_NE(start("strip-hdr = sometimes\n"), 0u); }

TEST_F(BasicAuth, AnAddWordOutsideItsListIsRefused) { EXPECT_NE(start("add-hdr = everything\n"), 0u); }

TEST_F(BasicAuth, SupplyWithoutAPasswordIsRefused) {
    zkntest::LogCapture& log = zkntest::LogCapture::get();
    EXPECT_NE(start("add-hdr = supply\nsupply-username = app\n"), 0u);
    EXPECT_TRUE(log.has(DVZIC0222E));
    EXPECT_NE(log.textOf(DVZIC0222E).find("supply-password"), std::string::npos) << log.textOf(DVZIC0222E);
}

// The session kind works beside its own authentication kind only.
TEST_F(BasicAuth, TheSessionKindWithoutItsAuthenticationKindIsRefused) {
    zkntest::LogCapture& log = zkntest::LogCapture::get();
    EXPECT_EQ(start("", "session = ba\nauthentication = forms\npre-authzn = forms\n", "1 = forms\n"), DVZIC0432E);
    EXPECT_NE(log.textOf(DVZIC0429E).find("The ba module of the www virtual host"), std::string::npos)
        << log.textOf(DVZIC0429E);
}

}  // namespace
