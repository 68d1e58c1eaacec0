// Boolean rules through kvsarnikd's road in this process: a rule on a query
// argument, a header or a form field gets the request's data as a
// container and decides again; the rule's failure reason passed on lets the
// request through with "DV_AZN_FAILURE"; containers of another prefix; the
// container text; and the configuration the module manager refuses.
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "azn.h"
#include "kvtest/policyctl.h"
#include "pic_msgs.h"
#include "product_world.h"
#include "zkn/msg/zkn_web_trans_answer.h"
#include "zkn_adi_container.h"
#include "zkn_log_capture.h"

namespace {

using zkntest::Answer;
using zkntest::Browser;

class BooleanRules : public testing::Test {
protected:
    /* rule: the rule's container and value on /KVSarnik/www/open/ruled. */
    uint32_t start(const std::string& container, const std::string& value, const std::string& stanza = "",
                   const std::string& lists = "pre-authzn = forms, boolean-rules\npost-authzn = forms, boolean-rules\n") {
        world = std::make_unique<zkntest::ProductWorld>(
            "session = sesscookie\nauthentication = forms\n" + lists,
            "[modules]\nforms = kvzkn-forms-module\nsesscookie = kvzkn-sesscookie-module\n"
            "boolean-rules = kvzkn-boolean-rules-module\n[authentication-levels:www]\n1 = forms\n"
            "[sesscookie]\nmax-entries = 100\ntimeout = 600\ninactive-timeout = 600\n"
            "http-cookie-name = KV-SESSION\nhttps-cookie-name = KV-SESSION-S\n"
            "[boolean-rules]\n" + stanza);
        for (const auto& args : std::vector<std::vector<std::string>>{
                 {"rule", "create", "dept", "--require", container, "--match", container + "=" + value, "--reason",
                  "wrong department"},
                 {"pop", "create", "ruled", "--rule", "dept"},
                 {"pop", "attach", "/KVSarnik/www/open/ruled", "ruled"}})
            EXPECT_EQ(kvtest::policyctl(world->road.store, args), 0) << args[0] << " " << args[1];
        EXPECT_EQ(azn_policy_reload(), 0u);
        return world->start();
    }
    static bool served(const Answer& a) { return a.code == zkn_continue || a.code == zkn_continue_uninteresting; }

    std::unique_ptr<zkntest::ProductWorld> world;
};

// The query argument, the header and the form field the rule asks for.
TEST_F(BooleanRules, TheRequestDataARuleAsksFor) {
    struct Case {
        const char* container;
        std::function<Answer(Browser&, const std::string&)> ask;
    };
    const Case cases[] = {
        {"DVKX_qs_dept", [](Browser& b, const std::string& v) { return b.get("/open/ruled/x", {}, "dept=" + v); }},
        {"DVKX_hd_x-dept", [](Browser& b, const std::string& v) { return b.get("/open/ruled/x", {"x-dept: " + v}); }},
        {"DVKX_pb_dept", [](Browser& b, const std::string& v) { return b.post("/open/ruled/x", "dept=" + v + "&z=1"); }},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(start(c.container, "eng"), 0u) << c.container;
        Browser b(world->handler);
        EXPECT_TRUE(served(c.ask(b, "eng"))) << c.container;
        EXPECT_FALSE(served(c.ask(b, "ops"))) << c.container;
        zkntest::LogCapture& capture = zkntest::LogCapture::get();
        EXPECT_FALSE(served(b.get("/open/ruled/x"))) << "no data: " << c.container;
        EXPECT_NE(capture.textOf(DVZIC0978W).find(std::string("\"") + c.container + "\""), std::string::npos)
            << capture.textOf(DVZIC0978W);
        world.reset();
    }
}

// With "pass-on-rule-failure-reason" a refused rule lets the request through
// with the reason in "DV_AZN_FAILURE", replacing the client's copy; other
// requests lose the client's copy.
TEST_F(BooleanRules, TheFailureReasonPassedOn) {
    ASSERT_EQ(start("DVKX_qs_dept", "eng", "pass-on-rule-failure-reason = yes\n"), 0u);
    Browser b(world->handler);
    const Answer refused = b.get("/open/ruled/x", {"DV_AZN_FAILURE: forged"}, "dept=ops");
    EXPECT_TRUE(served(refused)) << refused.body;
    EXPECT_EQ(refused.requestHeader("DV_AZN_FAILURE"), "wrong department");
    const Answer permitted = b.get("/open/ruled/x", {"DV_AZN_FAILURE: forged"}, "dept=eng");
    EXPECT_TRUE(served(permitted));
    EXPECT_TRUE(zkntest::removesHeader(permitted, "DV_AZN_FAILURE"));
    EXPECT_EQ(permitted.requestHeader("DV_AZN_FAILURE"), "");
    world.reset();
    ASSERT_EQ(start("DVKX_qs_dept", "eng", "pass-on-rule-failure-reason = no\n"), 0u);
    Browser c(world->handler);
    EXPECT_FALSE(served(c.get("/open/ruled/x", {}, "dept=ops")));
}

// A container of a prefix the module does not serve is named and missing.
TEST_F(BooleanRules, AContainerOfAnotherPrefixIsMissing) {
    ASSERT_EQ(start("DVKX_xx_dept", "eng"), 0u);
    zkntest::LogCapture& capture = zkntest::LogCapture::get();
    Browser b(world->handler);
    EXPECT_FALSE(served(b.get("/open/ruled/x", {}, "dept=eng")));
    EXPECT_NE(capture.textOf(DVZIC0977W).find("'DVKX_xx_dept'"), std::string::npos) << capture.textOf(DVZIC0977W);
}

// The pre-authorization kind alone is refused by the module manager.
TEST_F(BooleanRules, ThePreAuthorizationKindNeedsThePostAuthorizationKind) {
    zkntest::LogCapture& capture = zkntest::LogCapture::get();
    EXPECT_NE(start("DVKX_qs_dept", "eng", "", "pre-authzn = forms, boolean-rules\npost-authzn = forms\n"), 0u);
    EXPECT_TRUE(capture.has(DVZIC0431E));
}

TEST(ADIContainer, TheContainerText) {
    std::string out;
    const std::string name = "DVKX_qs_a";
    for (const char* value : {"1", "x<y"}) zkn_adi_format(&out, name.data(), name.size(), value, strlen(value));
    EXPECT_EQ(out, "<DVKX_qs_a>1</DVKX_qs_a><DVKX_qs_a>x&lt;y</DVKX_qs_a>");
    out.clear();
    const std::string special = "\"&'<>\xc3\xa9";
    zkn_adi_format(&out, name.data(), name.size(), special.data(), special.size());
    EXPECT_EQ(out, "<DVKX_qs_a>&quot;&amp;&apos;&lt;&gt;\xc3\xa9</DVKX_qs_a>");
    EXPECT_EQ(zkn_adi_kind("DVKX_hd_x", 9), zkn_adi_header);
    EXPECT_EQ(zkn_adi_kind("DVKX_pb_", 8), zkn_adi_body);
    EXPECT_EQ(zkn_adi_kind("dvkx_qs_a", 9), -1);
    EXPECT_EQ(zkn_adi_kind("DVKX_qs", 7), -1);
}

}  // namespace
