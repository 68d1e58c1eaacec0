// The texts of e-community single sign-on that the proxy builds and reads
// itself: vouch-for request URLs, the vouching server's parse of them and
// the "KV-ECC" value split.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "authn/KxAuthnEcsso.h"
#include "authn/authn_sso.h"
#include "settings_guard.h"
#include "http/server/h_s_t.h"
#include "server/config/kx_config.h"
#include "wwa_msgs.h"

namespace {

using authn_test::SettingsGuard;

class SsoRequests : public ::testing::Test {
protected:
    void SetUp() override {
        kxcfg.e_community_sso_e_community_name = community_;
        KxAuthnEcsso::setHostName("b.example.org");
    }
    void TearDown() override { KxAuthnEcsso::reset(); }
    SettingsGuard settings_;
    char community_[8] = "village";
};

TEST_F(SsoRequests, VouchForRequestsLeaveOutDefaultPorts) {
    h_s_t h;
    struct Case {
        bool https;
        const char* port;
        const char* expected;
    };
    for (const Case& c : std::vector<Case>{
             {true, "443", "https://mas.example.com/qzrvvouchfor?village&https://b.example.org/x?y=1"},
             {true, "8443", "https://mas.example.com:8443/qzrvvouchfor?village&https://b.example.org/x?y=1"},
             {false, "80", "http://mas.example.com/qzrvvouchfor?village&http://b.example.org/x?y=1"},
             {false, "443", "http://mas.example.com:443/qzrvvouchfor?village&http://b.example.org/x?y=1"},
             {false, nullptr, "http://mas.example.com/qzrvvouchfor?village&http://b.example.org/x?y=1"}}) {
        char* url = generate_vf_request(&h, c.https, "mas.example.com", c.port, "/qzrvvouchfor", "/x?y=1");
        ASSERT_NE(url, nullptr);
        EXPECT_STREQ(url, c.expected) << (c.port != nullptr ? c.port : "none");
        std::free(url);
    }
}

TEST_F(SsoRequests, TheVouchingServerTakesTheRequesterAfterItsOwnCommunity) {
    struct Case {
        const char* url;
        const char* requester;  // null: refused
    };
    for (const Case& c : std::vector<Case>{
             {"/qzrvvouchfor?village&http://b.example.org/x?y=1&z=2", "http://b.example.org/x?y=1&z=2"},
             {"/qzrvvouchfor?village&", nullptr},
             {"/qzrvvouchfor?village", nullptr},
             {"/qzrvvouchfor", nullptr},
             {"/qzrvvouchfor?town&http://b.example.org/", nullptr},
             {"/qzrvvouchfor?Village&http://b.example.org/", nullptr}}) {
        unsigned long status = 0;
        char* requester = parse_vf_request(c.url, &status);
        if (c.requester == nullptr) {
            EXPECT_EQ(requester, nullptr) << c.url;
            EXPECT_EQ(status, 0x38cf07baUL) << c.url;
        } else {
            ASSERT_NE(requester, nullptr) << c.url;
            EXPECT_STREQ(requester, c.requester);
            EXPECT_EQ(status, 0u);
        }
        std::free(requester);
    }
}

TEST_F(SsoRequests, ACookieValueSplitsAtItsLastBang) {
    std::string token, domain;
    EXPECT_TRUE(split_ec_cookie("abc!def!.example.org", &token, &domain));
    EXPECT_EQ(token, "abc!def");
    EXPECT_EQ(domain, ".example.org");
    for (const char* bad : {"", "abc", "!.example.org", "abc!"}) EXPECT_FALSE(split_ec_cookie(bad, &token, &domain)) << bad;
}

// The host's own name is never its e-community domain, and without
// e-community sign-on nobody is the master.
TEST_F(SsoRequests, WithoutConfiguredDomainsNoHostHasOne) {
    EXPECT_FALSE(KxAuthnEcsso::getCookieDomainAndKeyName("a.b.c", nullptr, nullptr));
    EXPECT_EQ(KxAuthnEcsso::getConfigHandle("a.b.c"), nullptr);
    kxcfg.ecsso_auth = kx_auth_switch{};
    EXPECT_FALSE(KxAuthnEcsso::isMas("b.example.org", 80));
}

}  // namespace
