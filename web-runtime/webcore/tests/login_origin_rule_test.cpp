// The login origin rule on its own: the table both products run end to end,
// then what the table cannot show through a server on 127.0.0.1 (IPv6
// literals, default and malformed ports, the server's other names).
#include "webcore/login_origin_rule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvtest/login_origin_cases.h"

namespace {

using kvlogin::OwnOrigin;
using kvlogin::Verdict;

constexpr int kPort = 8080;

Verdict judgeOne(const char* origin, const char* host, bool https = false, const char* type =
                 "application/x-www-form-urlencoded", std::vector<OwnOrigin> own = {},
                 std::vector<const char*> allowed = {}) {
    kvlogin::LoginPost post;
    post.origin = origin;
    post.post = true;
    post.contentType = type;
    post.https = https;
    post.hostHeader = host;
    if (!allowed.empty()) allowed.push_back(nullptr);
    return kvlogin::judge(post, own, allowed.empty() ? nullptr : allowed.data());
}

TEST(LoginOriginRule, TheTableBothProductsRun) {
    for (const kvtest::LoginOriginCase& c : kvtest::loginOriginCases()) {
        SCOPED_TRACE(c.name);
        const std::string origin = c.originFor(kPort);
        const Verdict verdict =
            judgeOne(*c.origin != '\0' ? origin.c_str() : nullptr, "127.0.0.1:8080", false,
                     *c.contentType != '\0' ? c.contentType : nullptr, {}, {kvtest::kAllowedLoginHosts});
        EXPECT_EQ(verdict == Verdict::accepted, c.logsIn);
        if (!c.logsIn) {
            EXPECT_STRNE(kvlogin::reason(verdict), "");
        }
    }
}

TEST(LoginOriginRule, OriginsAndPortsAsBrowsersWriteThem) {
    const struct {
        const char* name;
        const char* origin;
        const char* host;
        bool https;
        bool accepted;
    } cases[] = {
        {"the default port written out", "http://www.example:80", "www.example", false, true},
        {"the default port left out", "https://www.example", "www.example:443", true, true},
        {"an IPv6 literal", "http://[::1]:8080", "[::1]:8080", false, true},
        {"another IPv6 literal", "http://[::2]:8080", "[::1]:8080", false, false},
        {"blanks around the origin", " http://www.example \t", "www.example", false, true},
        {"port 0", "http://www.example:0", "www.example", false, false},
        {"port 65536", "http://www.example:65536", "www.example:65536", false, false},
        {"a signed port", "http://www.example:+80", "www.example", false, false},
        {"an empty port", "http://www.example:", "www.example", false, false},
        {"user information", "http://www.example@evil.example", "www.example", false, false},
        {"a scheme other than http", "ftp://www.example", "www.example", false, false},
        {"no Host header to compare with", "http://www.example", nullptr, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(judgeOne(c.origin, c.host, c.https) == Verdict::accepted, c.accepted);
    }
}

// The server's own names on its ports, each port with its scheme; "%HOST%"
// admits the request's host on any port and scheme.
TEST(LoginOriginRule, TheServersOtherOriginsAndAllowedHosts) {
    const std::vector<OwnOrigin> own = {{false, "www.example", 80}, {true, "www.example", 8443}};
    EXPECT_EQ(judgeOne("https://WWW.example:8443", "10.0.0.1", false, "application/x-www-form-urlencoded", own),
              Verdict::accepted);
    EXPECT_EQ(judgeOne("http://www.example:8443", "10.0.0.1", false, "application/x-www-form-urlencoded", own),
              Verdict::foreignOrigin);
    EXPECT_EQ(judgeOne("https://10.0.0.1:9", "10.0.0.1:80", false, "application/x-www-form-urlencoded", {},
                       {"%HOST%"}),
              Verdict::accepted);
    EXPECT_EQ(judgeOne("https://10.0.0.2", "10.0.0.1:80", false, "application/x-www-form-urlencoded", {},
                       {"%HOST%", "*.trusted.example"}),
              Verdict::foreignOrigin);
    EXPECT_TRUE(kvlogin::matchesHostPattern("*.trusted.example", "a.trusted.example", ""));
    EXPECT_FALSE(kvlogin::matchesHostPattern("%HOST%", "x", ""));
}

// The body is a POST's only: a login by GET (no body) is judged by its
// Origin alone.
TEST(LoginOriginRule, OnlyAPostNeedsAFormBody) {
    kvlogin::LoginPost get;
    get.hostHeader = "www.example";
    EXPECT_EQ(kvlogin::judge(get, {}, nullptr), Verdict::accepted);
    get.origin = "http://evil.example";
    EXPECT_EQ(kvlogin::judge(get, {}, nullptr), Verdict::foreignOrigin);
}

}  // namespace
