// Distributed sessions through kvsarnikd's road in this process: the cookie
// "1_<external id>" and the session on the stand-in server, a session the
// local cache does not know fetched from the server, the server's restart,
// corrupt, foreign and forged cookies, the server unreachable, logout, and
// the module's configuration refused.
#include <string>

#include <gtest/gtest.h>

#include "dsess_world.h"
#include "pic_msgs.h"
#include "zkn/msg/zkn_web_trans_answer.h"
#include "zkn_log_capture.h"

namespace {

using dsesstest::kCookie;
using zkntest::Answer;
using zkntest::Browser;

class DSessSessions : public dsesstest::DSessWorld {};

// A login creates the session on the server and carries it in the cookie
// "1_" and the external identifier; the server holds the user's entries,
// and the cached session is served without asking the server again.
TEST_F(DSessSessions, ALoginCreatesTheSessionOnTheServerAndTheCookieCarriesIt) {
    ASSERT_EQ(start(), 0u);
    Browser b(world->handler);
    const Answer in = logIn(b);
    ASSERT_EQ(in.code, zkn_send_rsp_to_client) << in.body;
    const std::string cookie = b.cookie(kCookie);
    ASSERT_EQ(cookie.rfind("1_", 0), 0u) << cookie;
    const std::string id = sessionOf(cookie);
    ASSERT_FALSE(id.empty()) << cookie;
    const auto entries = server->session(id, "www");
    EXPECT_EQ(entries.at("com.bexolin.dv.qx.user-name\tqlv"), "alice");
    EXPECT_EQ(entries.at("com.bexolin.dv.qx.version\tqlv"), "0x1");
    EXPECT_EQ(entries.at("com.bexolin.dv.qlv.class\tqlv"), "com.bexolin.dv.qx");
    EXPECT_EQ(server->count("createSession"), 1);

    // The login's data that the server hands out once (cleared when read)
    // makes the first request fetch the session; after that it is served
    // from the local cache.
    EXPECT_TRUE(served(b.get("/closed/a.html")));
    const int gets = server->count("getSession");
    EXPECT_LE(gets, 1);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(served(b.get("/closed/a.html"))) << i;
    EXPECT_EQ(server->count("getSession"), gets);
    EXPECT_EQ(server->count("changeSession"), 0);
}

// The server's restart (a new registration of this replica) empties the
// local cache: the session is gone everywhere and a login is asked for.
TEST_F(DSessSessions, TheServersRestartEmptiesTheLocalCache) {
    ASSERT_EQ(start(), 0u);
    Browser b(world->handler);
    logIn(b);
    ASSERT_TRUE(served(b.get("/closed/a.html")));
    ASSERT_TRUE(server->restart());
    EXPECT_TRUE(dsesstest::eventually([&] { return asksForLogin(b.get("/closed/a.html")); }));
}

// Cookie values: a leading digit and "_" are dropped, a bare identifier is
// taken whole, "12_" is not a prefix; a value of 100 characters or more is
// corrupt (no server call, the cookie is left), a forged signature clears
// the cookie, cached or not.
TEST_F(DSessSessions, CookieValuesCorruptForeignAndForged) {
    ASSERT_EQ(start(), 0u);
    Browser b(world->handler);
    logIn(b);
    ASSERT_TRUE(served(b.get("/closed/a.html")));
    const std::string cookie = b.cookie(kCookie);
    const std::string external = cookie.substr(2);
    // A character of the keyed hash at the end (not its padding).
    std::string forged = cookie;
    char& c = forged[forged.size() - 10];
    c = c == 'A' ? 'B' : 'A';
    struct Case {
        const char* what;
        std::string value;
        bool served;
        bool cleared;
    } const cases[] = {
        {"1_ and the identifier", cookie, true, false},
        {"7_ and the identifier", "7_" + external, true, false},
        {"the bare identifier", external, true, false},
        {"12_ before it", "12_" + external, false, true},
        {"100 characters", std::string(100, 'a'), false, false},
        {"a forged signature", forged, false, true},
    };
    for (const Case& c : cases) {
        Browser one(world->handler);
        one.setCookie(kCookie, c.value);
        const int gets = server->count("getSession");
        const Answer a = one.get("/closed/a.html");
        EXPECT_EQ(served(a), c.served) << c.what << "\n" << a.body;
        EXPECT_EQ(one.cookie(kCookie).empty(), c.cleared) << c.what;
        EXPECT_EQ(server->count("getSession"), gets) << c.what;
    }
    // Not cached (the server restarted: a new local cache): the forged
    // signature fails before any fetch, with the same outcome.
    world.reset();
    ASSERT_EQ(start(), 0u);
    const int gets = server->count("getSession");
    Browser fresh(world->handler);
    fresh.setCookie(kCookie, forged);
    EXPECT_TRUE(asksForLogin(fresh.get("/closed/a.html")));
    EXPECT_TRUE(fresh.cookie(kCookie).empty());
    EXPECT_EQ(server->count("getSession"), gets);
}

// With the server's only member stopped the web server answers 503 (its
// own page), for a known session and for a login; once the member is back
// the session is served again.
TEST_F(DSessSessions, TheServerUnreachableGivesTheWebServers503UntilItIsBack) {
    ASSERT_EQ(start(), 0u);
    Browser b(world->handler);
    logIn(b);
    ASSERT_TRUE(served(b.get("/closed/a.html")));
    ASSERT_TRUE(server->stopMember(0));
    EXPECT_TRUE(dsesstest::eventually([&] {
        const Answer a = b.get("/closed/a.html");
        return a.code == zkn_send_default_rsp_to_client && a.has(std::to_string(zkn_rsp_set_response_code) + " 503");
    }, 60)) << b.get("/closed/a.html").body;
    ASSERT_TRUE(server->startMember(0));
    EXPECT_TRUE(dsesstest::eventually([&] { return served(b.get("/closed/a.html")); }, 60));
}

// A logout ends the session on the server and clears the cookie.
TEST_F(DSessSessions, ALogoutEndsTheSessionOnTheServer) {
    ASSERT_EQ(start(), 0u);
    Browser b(world->handler);
    logIn(b);
    const std::string cookie = b.cookie(kCookie);
    const std::string id = sessionOf(cookie);
    ASSERT_FALSE(id.empty());
    b.get("/qzrvlogout");
    EXPECT_TRUE(b.cookie(kCookie).empty());
    EXPECT_EQ(server->sessions("www").count(id), 0u);
    Browser again(world->handler);
    again.setCookie(kCookie, cookie);
    EXPECT_TRUE(asksForLogin(again.get("/closed/a.html")));
}

// The configurations the module refuses.
TEST_F(DSessSessions, ConfigurationsRefused) {
    struct Case {
        const char* what;
        std::string replica;  // the replica-name line (or none)
        std::string more;
        unsigned long logged;
        std::string inText;
    } const cases[] = {
        {"no replica name, no server name", "", "", DVZIC0219E, "vuruz-replica-name"},
        {"a form without its URI", "vuruz-replica-name = proxy-a\n", "vuruz-displacement-form = displace.html\n",
         DVZIC0219E, "vuruz-displacement-uri"},
    };
    for (const Case& c : cases) {
        zkntest::LogCapture& capture = zkntest::LogCapture::get();
        world = std::make_unique<zkntest::ProductWorld>(
            "session = vuruz\nauthentication = forms\npre-authzn = forms\npost-authzn = forms\n",
            "[modules]\nforms = kvzkn-forms-module\nvuruz = kvzkn-vuruz-module\n"
            "[authentication-levels:www]\n1 = forms\n" +
                dsesstest::vuruzStanzas(*server, c.more, c.replica));
        EXPECT_NE(world->start(), 0u) << c.what;
        EXPECT_TRUE(capture.has(c.logged)) << c.what;
        EXPECT_NE(capture.textOf(c.logged).find(c.inText), std::string::npos) << capture.textOf(c.logged);
        world.reset();
    }
}

}  // namespace
