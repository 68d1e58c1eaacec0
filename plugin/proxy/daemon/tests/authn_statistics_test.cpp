// The authentication statistics as the statistics service reads them:
// switched on with "stats", they count what real logins through the
// product's forms login end in, over the road's own test world.
#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "kv/kv_stats.h"
#include "kvtest/policyctl.h"
#include "product_world.h"
#include "vhost/zkn_virtual_host_list.h"
#include "zkn/msg/zkn_question_factories.h"
#include "zkn/rh/zkn_protected_host_road.h"
#include "zkn/rh/zkn_proxy_request_handler.h"
#include "zkn/zkn_stats_mgr.h"
#include "zkn_module_mgr.h"

namespace {

/* The three counts of the report, "passes failures expired". */
std::string counts() {
    char* report = kv_stats_get_by_name("kvsarnik.authn");
    const std::string text = report != nullptr ? report : "";
    free(report);
    std::string out;
    for (const char* label : {"Authentication passes            : ", "Authentication failures          : ",
                              "Authentications, password expired: "}) {
        const size_t at = text.find(label);
        if (at == std::string::npos) return "<" + text + ">";
        const size_t from = at + std::string(label).size();
        out += (out.empty() ? "" : " ") + text.substr(from, text.find('\n', from) - from);
    }
    return out;
}

TEST(AuthnStatistics, LoginsFailuresAndExpiredPasswordsAreCounted) {
    zkntest::ProductWorld world(
        "session = sesscookie\nauthentication = forms\npre-authzn = forms\n",
        "[modules]\nforms = kvzkn-forms-module\nsesscookie = kvzkn-sesscookie-module\n"
        "[authentication-levels:www]\n1 = forms\n"
        "[sesscookie]\nmax-entries = 100\ntimeout = 600\ninactive-timeout = 600\n"
        "http-cookie-name = KV-SESSION\nhttps-cookie-name = KV-SESSION-S\n"
        "[aznapi-configuration]\nstats = kvsarnik.authn\n");
    // carol's account is disabled, dave's password has expired.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"user", "add", "carol", "--password-file", world.password("Carol-pass-1")},
             {"account", "carol", "--disable"},
             {"user", "add", "dave", "--password-file", world.password("Dave-pass-1")},
             {"account", "dave", "--password-expires", "-1s"}})
        ASSERT_EQ(kvtest::policyctl(world.road.store, args), 0) << args[0];
    ASSERT_EQ(azn_policy_reload(), 0u);
    ZKNVirtualHostList& list = world.list;
    list.setRoadFactory(&ZKNProtectedHostRoad::create, nullptr);
    ASSERT_EQ(list.initialize(&world.road.configMgr), 0u);
    ASSERT_EQ(list.finalize(), 0u);
    ZKNStatsMgr stats;
    ASSERT_EQ(stats.initialize(world.road.configMgr, &list), 0u);
    ASSERT_EQ(stats.finalize(), 0u);
    ASSERT_EQ(kv_stats_reset_by_name("kvsarnik.authn"), 0u);
    ZKNProxyRequestHandler handler;
    ASSERT_EQ(handler.initialize(2, &list, nullptr, new ZKNWebReqQuestionFactory()), 0u);
    EXPECT_EQ(counts(), "0 0 0");

    // Each by a browser of its own; the counts after each.
    struct Case {
        const char* what;
        const char* form;  // posted to the login form; none: an anonymous page
        const char* counts;
    } const cases[] = {
        {"an anonymous request gets the unauthenticated session", nullptr, "0 0 0"},
        {"the right password", "username=alice&password=Alice-pass-1", "1 0 0"},
        {"a wrong password", "username=alice&password=wrong", "1 1 0"},
        {"a disabled account", "username=carol&password=Carol-pass-1", "1 2 0"},
        {"an expired password", "username=dave&password=Dave-pass-1", "1 2 1"},
        {"another user", "username=bob&password=Bob-pass-1", "2 2 1"},
    };
    for (const Case& c : cases) {
        zkntest::Browser browser(handler);
        const zkntest::Answer a = c.form != nullptr ? browser.post("/qzrvlogin.form", c.form) : browser.get("/open/a.html");
        EXPECT_EQ(a.status, 0u) << c.what;
        EXPECT_EQ(counts(), c.counts) << c.what;
    }
    // A session that logged in is not authenticated again.
    zkntest::Browser alice(handler);
    alice.post("/qzrvlogin.form", "username=alice&password=Alice-pass-1");
    ASSERT_FALSE(alice.cookie("KV-SESSION").empty());
    alice.get("/open/a.html");
    EXPECT_EQ(counts(), "3 2 1");

    // Off again: the component lives for the process, and the other tests
    // of this program find it as a new process would.
    EXPECT_EQ(kv_stats_off_by_name("kvsarnik.authn"), 0u);
    EXPECT_EQ(stats.shutdown(), 0u);
}

}  // namespace
