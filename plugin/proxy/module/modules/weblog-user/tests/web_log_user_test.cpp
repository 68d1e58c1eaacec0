// The web-log user through kvsarnikd's road in this process: the texts the
// plug-in receives for the access log by format, for an authenticated and
// an anonymous request, and a user name holding "%".
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "azn.h"
#include "kvtest/policyctl.h"
#include "product_world.h"
#include "zkn/msg/zkn_web_trans_answer.h"

namespace {

using zkntest::Answer;
using zkntest::Browser;

class WebLogUser : public testing::Test {
protected:
    uint32_t start(const std::string& stanza) {
        world = std::make_unique<zkntest::ProductWorld>(
            "session = sesscookie\nauthentication = forms, unauth\npre-authzn = forms\npost-authzn = forms\n"
            "transaction = weblog\n",
            "[modules]\nforms = kvzkn-forms-module\nsesscookie = kvzkn-sesscookie-module\n"
            "unauth = kvzkn-unauth-module\nweblog = kvzkn-web-log-module\n[authentication-levels:www]\n0 = unauth\n1 = forms\n"
            "[sesscookie]\nmax-entries = 100\ntimeout = 600\ninactive-timeout = 600\n"
            "http-cookie-name = KV-SESSION\nhttps-cookie-name = KV-SESSION-S\n"
            "[weblog]\n" + stanza);
        const std::string pw = world->password("Pct-pass-1");
        EXPECT_EQ(kvtest::policyctl(world->road.store, {"user", "add", "a%wb", "--password-file", pw}), 0);
        EXPECT_EQ(azn_policy_reload(), 0u);
        return world->start();
    }
    void logIn(Browser& b, const std::string& user, const std::string& password) {
        const Answer page = b.get("/closed/a.html");
        const auto [path, query] = zkntest::actionOf(page.body);
        b.post(path, zkntest::loginForm(page.body, user, password), {}, query);
    }

    std::unique_ptr<zkntest::ProductWorld> world;
};

TEST_F(WebLogUser, TheTextsByFormat) {
    struct Case {
        const char* stanza;
        const char* user;  // "" anonymous
        std::vector<std::string> texts;
    } const cases[] = {
        {"", "alice", {"alice", "-", "%t"}},
        {"", "", {"-", "-", "%t"}},
        {"unauth-user-string = anonymous\n", "", {"anonymous", "anonymous", "%t"}},
        {"unauth-user-string = anonymous\nunauth-server-user-string =\n", "", {"anonymous", "", "%t"}},
        {"format-string = [%u] %w%\n", "alice", {"[alice] %w%", "-", "%t"}},
        {"format-string = %%u\n", "alice", {"%%u", "-", "%t"}},
        {"", "a%wb", {"a%%wb", "-", "%t"}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(start(c.stanza), 0u) << c.stanza;
        Browser b(world->handler);
        if (*c.user != '\0') logIn(b, c.user, std::string(c.user) == "alice" ? zkntest::kAlicePassword : "Pct-pass-1");
        const Answer a = b.get(*c.user != '\0' ? "/closed/a.html" : "/open/a.html");
        EXPECT_EQ(a.webLogUser, c.texts) << c.stanza << " " << c.user;
        world.reset();
    }
}

}  // namespace
