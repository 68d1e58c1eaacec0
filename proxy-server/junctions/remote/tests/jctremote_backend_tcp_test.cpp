// A TCP junction built from its definition forwarding to a real back end on
// 127.0.0.1: the identity header the back end receives for a user the proxy
// knows no name for, and the cookie the back end sets as the client gets it
// (path below the junction, or a junction-specific name with path "/" when
// the browser may reach the junction without its prefix).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "http/server/h_s_t.h"
#include "jctremote_junction_support.h"
#include "jctremote_support.h"
#include "junctions/remote/TCPJunction.h"
#include "server/config/kx_config.h"

using jctjunction_test::ConfigRestore;
using jctjunction_test::getThroughJunction;
using jctjunction_test::Record;

namespace {

class BackendTcpJunctionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        kxcfg.server_web_host_name = const_cast<char*>("proxy.example");
    }

    void build(uint16_t port, uint32_t flags) {
        Record record("/jct", JCT_TYPE_TCP, flags);
        record.addServer("127.0.0.1", port, JCT_TYPE_TCP);
        Junction* junction = nullptr;
        ASSERT_EQ(0ul, JunctionFactory::buildJunction(&record.r, &junction));
        junction_.reset(junction);
    }

    ConfigRestore config_;
    h_s_t h_;
    jctjunction_test::TcpJunctionFactoryScope factory_;
    std::unique_ptr<Junction> junction_;
};

// Echoes the request head and sets a cookie with a path of its own.
jctremote_test::BackEnd::Handler echoSettingCookie() {
    return [](const std::string& head, int fd, const std::atomic<bool>&) {
        return jctremote_test::sendAll(
            fd, jctremote_test::answer(200, head, "set-cookie: sid=42; Path=/x\r\n"));
    };
}

TEST_F(BackendTcpJunctionTest, UnauthenticatedUserAndBackEndCookie) {
    jctremote_test::BackEnd backEnd(echoSettingCookie());
    build(backEnd.port(), JCT_BASICAUTH_FILTER | JCT_FLAG_CLIENTID | JCT_FLAG_YT_USER);
    std::unique_ptr<HTTPResponse> response;
    std::string echo;
    ASSERT_EQ(0ul, getThroughJunction(junction_.get(), &h_, "/jct/page", "yt-user: mallory\r\n",
                                      &response, &echo));
    EXPECT_NE(std::string::npos, echo.find("yt-user: Unauthenticated\r\n")) << echo;
    EXPECT_EQ(std::string::npos, echo.find("mallory")) << echo;

    const Cookie* cookie = response->cookies.getByName("sid");
    ASSERT_NE(nullptr, cookie);
    EXPECT_EQ("42", cookie->value.str());
    EXPECT_EQ("/jct/x", cookie->path.str());
}

TEST_F(BackendTcpJunctionTest, CookieOfAJunctionReachedWithoutItsPrefix) {
    jctremote_test::BackEnd backEnd(echoSettingCookie());
    build(backEnd.port(), JCT_BASICAUTH_FILTER | JCT_FLAG_SCRIPTCOOKIE);
    std::unique_ptr<HTTPResponse> response;
    std::string echo;
    // The browser sends back the junction-specific name: the back end sees
    // its own name again; another junction's cookie stays away.
    ASSERT_EQ(0ul, getThroughJunction(junction_.get(), &h_, "/jct/page",
                                      "cookie: DVWEBJCT!%2Fjct!sid=41; DVWEBJCT!%2Fother!sid=9\r\n",
                                      &response, &echo));
    EXPECT_NE(std::string::npos, echo.find("sid=41")) << echo;
    EXPECT_EQ(std::string::npos, echo.find("DVWEBJCT")) << echo;
    EXPECT_EQ(std::string::npos, echo.find("sid=9")) << echo;

    EXPECT_EQ(nullptr, response->cookies.getByName("sid"));
    const Cookie* cookie = response->cookies.getByName("DVWEBJCT!%2Fjct!sid");
    ASSERT_NE(nullptr, cookie);
    EXPECT_EQ("42", cookie->value.str());
    EXPECT_EQ("/", cookie->path.str());
}

// Supplied sign-on: a back end that challenges the supplied credentials
// and sets a cookie gets the request once more with that cookie; a second
// challenge ends the request.
TEST_F(BackendTcpJunctionTest, SuppliedSignOnRetriesOnceWithTheChallengesCookies) {
    kxcfg.server_allow_unauth_ba_supply = 1;
    kxcfg.junction_basicauth_dummy_passwd = const_cast<char*>("pw");
    struct Case {
        const char* what;
        int challenges;
        unsigned long status;
    };
    const Case cases[] = {
        {"accepted on the second attempt", 1, 0},
        {"challenged twice", 2, QNFWA0606E},
    };
    for (const Case& c : cases) {
        auto answered = std::make_shared<std::atomic<int>>(0);
        const int challenges = c.challenges;
        jctremote_test::BackEnd backEnd(
            [answered, challenges](const std::string& head, int fd, const std::atomic<bool>&) {
                if (answered->fetch_add(1) < challenges) {
                    return jctremote_test::sendAll(
                        fd, jctremote_test::answer(401, "",
                                                   "set-cookie: backend-session=7\r\n"
                                                   "www-authenticate: Basic realm=\"x\"\r\n"));
                }
                return jctremote_test::sendAll(fd, jctremote_test::answer(200, head));
            });
        build(backEnd.port(), JCT_BASICAUTH_SUPPLY);
        std::unique_ptr<HTTPResponse> response;
        std::string echo;
        EXPECT_EQ(c.status,
                  getThroughJunction(junction_.get(), &h_, "/jct/page", "", &response, &echo))
            << c.what;
        const std::vector<std::string> heads = backEnd.heads();
        ASSERT_EQ(2u, heads.size()) << c.what;
        // "unauthenticated:pw"
        EXPECT_NE(std::string::npos,
                  heads[0].find("authorization: Basic dW5hdXRoZW50aWNhdGVkOnB3\r\n"))
            << heads[0];
        EXPECT_EQ(std::string::npos, heads[0].find("backend-session")) << heads[0];
        EXPECT_NE(std::string::npos, heads[1].find("backend-session=7")) << heads[1];
        if (c.status == 0) {
            EXPECT_EQ(200u, response->statusCode) << c.what;
        }
    }
}

}  // namespace
