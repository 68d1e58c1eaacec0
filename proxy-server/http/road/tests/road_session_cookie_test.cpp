// The session cookie on the wire: a request whose handle names a session
// gets the cookie the session layer builds in the response the road writes.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "authn/authn_ruvo.h"
#include "authn/authn_sess.h"
#include "http/server/h_s_t.h"
#include "road_test_support.h"

namespace {

using road_test::Client;
using road_test::Response;
using road_test::RoadServer;

// The session identifier the next requests carry in their handle (what a
// login or a temporary session leaves there); null for none.
const char* sessionText = nullptr;

extern "C" void with_session(h_s_t* h) {
    h->session_key_text = const_cast<char*>(sessionText);
    call_start(h);
}

// The failover and e-community cookie values the next requests' handles
// carry, and whether they clear the token cookie (as a logout does).
const char* failoverText = nullptr;
const char* ecommunityText = nullptr;
bool clearToken = false;

extern "C" void with_sso_cookies(h_s_t* h) {
    h->session_key_text = const_cast<char*>(sessionText);
    h->failover_cookie = const_cast<char*>(failoverText);
    h->ecsso_cookie = const_cast<char*>(ecommunityText);
    if (clearToken) authn_ruvo_clear_cookie(h);
    call_start(h);
}

// Every Set-Cookie line of a response head.
std::vector<std::string> setCookies(const Response& r) {
    std::vector<std::string> out;
    std::string lower = r.head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t at = 0;
    while ((at = lower.find("\r\nset-cookie:", at)) != std::string::npos) {
        size_t start = at + 13;
        while (start < r.head.size() && r.head[start] == ' ') ++start;
        out.push_back(r.head.substr(start, r.head.find("\r\n", start) - start));
        at = start;
    }
    return out;
}

class RoadSessionCookie : public ::testing::Test {
protected:
    void SetUp() override {
        road_test::default_settings();
        kxcfg.session_tcp_session_cookie_name = strdup("KV-H-session-id");
        kxcfg.session_ssl_session_cookie_name = strdup("KV-S-session-id");
        kxcfg.fq_host_name = strdup("proxy.sales.example.com");
    }
    void TearDown() override {
        server_.reset();
        authn_sess_cleanup();
        kxcfg.session_cookie_domains_stanza = {};
        kx_config_reset();
        sessionText = nullptr;
        failoverText = nullptr;
        ecommunityText = nullptr;
        clearToken = false;
    }
    std::string setCookie(const char* id) {
        sessionText = id;
        if (!server_) server_ = std::make_unique<RoadServer>(with_session);
        Client client(server_->connect());
        client.send(road_test::get("/"));
        const Response r = client.read();
        EXPECT_TRUE(r.complete);
        return r.header("set-cookie");
    }

    road_test::Stanza domains_;
    std::unique_ptr<RoadServer> server_;
};

TEST_F(RoadSessionCookie, ResponseCarriesTheSessionCookie) {
    domains_.add("domain", "example.com");
    domains_.installInto(kxcfg.session_cookie_domains_stanza);
    authn_sess_setup();
    kxcfg.server_use_http_only_cookies = 1;
    const std::string cookie = setCookie("1_4_1_abcdef");
    EXPECT_EQ(cookie.rfind("KV-H-session-id=1_4_1_abcdef", 0), 0u) << cookie;
    EXPECT_NE(cookie.find("Domain=.example.com"), std::string::npos) << cookie;
    EXPECT_NE(cookie.find("Path=/"), std::string::npos) << cookie;
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos) << cookie;
    EXPECT_EQ(cookie.find("Secure"), std::string::npos) << cookie;  // HTTP listener: kind 4
}

TEST_F(RoadSessionCookie, EmptyIdentifierClearsAndNoneSendsNothing) {
    const std::string clearing = setCookie("");
    EXPECT_EQ(clearing.rfind("KV-H-session-id=;", 0), 0u) << clearing;
    EXPECT_NE(clearing.find("Max-Age=0"), std::string::npos) << clearing;
    EXPECT_EQ(setCookie(nullptr), "");
}

// Session, failover, e-community and token cookies carry SameSite=Lax
// (sent on top-level navigations from other sites, such as a login's
// redirects, never on their embedded or posted requests).
TEST_F(RoadSessionCookie, SessionFailoverECommunityAndTokenCookiesAreSameSiteLax) {
    authn_sess_setup();
    kxcfg.failover_failover_cookie_name = strdup("KV-ID");
    kxcfg.failover_auth.http = 1;
    kxcfg.ecsso_auth.http = 1;
    kxcfg.ruvo_auth.http = 1;
    kxcfg.ruvo_cookie_name = strdup("RUVO-TOKEN");
    sessionText = "1_4_1_abcdef";
    failoverText = "failover-value";
    ecommunityText = "ec-value";
    clearToken = true;
    server_ = std::make_unique<RoadServer>(with_sso_cookies);
    Client client(server_->connect());
    client.send(road_test::get("/"));
    const Response r = client.read();
    ASSERT_TRUE(r.complete);
    const std::vector<std::string> cookies = setCookies(r);
    ASSERT_EQ(cookies.size(), 4u) << r.head;
    for (const char* name : {"KV-H-session-id=", "KV-ID=", "KV-ECC=", "RUVO-TOKEN="}) {
        bool seen = false;
        for (const std::string& c : cookies) {
            if (c.find(name) == std::string::npos) continue;
            seen = true;
            EXPECT_NE(c.find("; SameSite=Lax"), std::string::npos) << c;
        }
        EXPECT_TRUE(seen) << name << "\n" << r.head;
    }
}

}  // namespace
