// Sessions through a real vortaned: a temporary-session cookie the cache
// does not hold is cleared in the response, and a junction with the
// session-cookie flag hands the browser's session id to its back end while
// one without it keeps the cookie from the back end.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "jct_e2e_support.h"

namespace {

using jct_e2e::Echo;
using jct_e2e::JunctionTest;
using jct_e2e::Response;
using ::testing::HasSubstr;
using ::testing::Not;

class SessionE2e : public JunctionTest {};

// A session cookie value of this instance's format (not shared): version 1,
// kind 4 (HTTP), the "auth" named cache, a 48-character identifier.
const std::string kSessionId = "1_4_1_" + std::string(24, 'A') + std::string(24, 'b');

TEST_F(SessionE2e, UnknownTemporarySessionCookieIsClearedWithoutSecureOverHttp) {
    instance_.set("session", "temp-session-max-lifetime", "30");
    instance_.set("server", "use-http-only-cookies", "yes");
    ASSERT_TRUE(startDaemon()) << log();
    const Response r = jct_e2e::get(port(), "/", "cookie: KV-TEMP-session-id=no-such-temporary-session\r\n");
    ASSERT_TRUE(r.complete) << r.describe();
    std::string clearing;
    for (const auto& [name, value] : r.headers) {
        if (name == "set-cookie" && value.rfind("KV-TEMP-session-id=", 0) == 0) clearing = value;
    }
    ASSERT_FALSE(clearing.empty()) << r.describe();
    EXPECT_THAT(clearing, HasSubstr("Max-Age=0"));
    EXPECT_THAT(clearing, HasSubstr("Path=/"));
    EXPECT_THAT(clearing, HasSubstr("HttpOnly"));
    EXPECT_THAT(clearing, Not(HasSubstr("Secure")));
    EXPECT_THAT(clearing, Not(HasSubstr("no-such-temporary-session")));

    // A request without the cookie gets no clearing cookie.
    const Response plain = jct_e2e::get(port(), "/");
    for (const auto& [name, value] : plain.headers) {
        EXPECT_FALSE(name == "set-cookie" && value.rfind("KV-TEMP-session-id=", 0) == 0) << value;
    }
}

TEST_F(SessionE2e, JunctionWithTheSessionCookieFlagPassesTheSessionIdToItsBackEnd) {
    jct_e2e::Backend& echo = addBackend("echo");
    junction("/withsess", jct_e2e::junctionXml("/withsess", "tcp", {jct_e2e::server(1, echo.port())},
                                               "\t<SESSIONCOOKIE/>\n"));
    junction("/nosess", jct_e2e::junctionXml("/nosess", "tcp", {jct_e2e::server(2, echo.port())}));
    ASSERT_TRUE(startDaemon()) << log();
    const std::string cookie = "cookie: KV-H-session-id=" + kSessionId + "\r\n";

    const Response with = jct_e2e::get(port(), "/withsess/x", cookie);
    ASSERT_EQ(with.status, 200) << with.describe() << log();
    EXPECT_THAT(Echo(with.body).value("cookie"), HasSubstr("KV-H-session-id=" + kSessionId));

    const Response without = jct_e2e::get(port(), "/nosess/x", cookie);
    ASSERT_EQ(without.status, 200) << without.describe() << log();
    EXPECT_THAT(Echo(without.body).value("cookie"), Not(HasSubstr("KV-H-session-id")));
}

}  // namespace
