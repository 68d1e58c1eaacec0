// The outgoing session cookie over request handles: name and kind by
// listener, its attributes, its domain from [session-cookie-domains], the
// clearing cookie, and a domain cookie shared by several instances.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "authn/authn_sess.h"
#include "authn/road_authn.h"
#include "http/http_cookie.h"
#include "session_test_support.h"

namespace {

using session_test::SessionFixture;

class SessionCookie : public SessionFixture {
  protected:
    // The clean-up runs after every test, also those that never called domains(), and comes before
    // the base tear-down.
    void TearDown() override {
        authn_sess_cleanup();
        SessionFixture::TearDown();
    }
    // Null and empty differ: null leaves session_key_text null, while "" becomes an empty text.
    // The caller owns the returned cookie, which may be null.
    std::unique_ptr<Cookie> cookie(const char* id) {
        h_.session_key_text = id != nullptr ? hstrdup(&h_, id) : nullptr;
        return std::unique_ptr<Cookie>(authn_sess_get_cookie(&h_));
    }
    // Replaces the configured domains and runs the set-up afterwards, so that it works from the
    // new values. An empty list gives a count of 0 and a null table.
    void domains(std::initializer_list<const char*> values) {
        // Static because the configuration holds a pointer to the table, which must outlive this
        // call. Each call overwrites the previous values, and there is room for eight.
        static config_stanza_entry_t entries[8];
        uint32_t n = 0;
        for (const char* v : values) {
            entries[n] = {const_cast<char*>("domain"), const_cast<char*>(v), 6, static_cast<uint32_t>(strlen(v))};
            ++n;
        }
        kxcfg.session_cookie_domains_stanza.count = n;
        kxcfg.session_cookie_domains_stanza.entries = n > 0 ? entries : nullptr;
        authn_sess_setup();
    }
};

TEST_F(SessionCookie, NameKindAndSecureFollowListenerAndSameSession) {
    struct Case {
        int web;
        int sameSession;
        const char* name;
        int kind;
        bool secure;
    };
    // Kind 4 goes with the HTTP name and kind 2 with the HTTPS name. In the last row the HTTPS
    // listener takes the HTTP name and kind and drops Secure, since browsers do not send a Secure
    // cookie over plain HTTP and the session could not be shared.
    const Case cases[] = {
        {1, 0, "KV-H-session-id", 4, false},
        {2, 0, "KV-S-session-id", 2, true},
        {1, 1, "KV-H-session-id", 4, false},
        {2, 1, "KV-H-session-id", 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.web) + "/" + std::to_string(c.sameSession));
        kxcfg.session_use_same_session = c.sameSession;
        use(c.web, c.web);
        EXPECT_STREQ(get_auth_cookie_name(&h_), c.name);
        EXPECT_EQ(get_auth_cookie_type(&h_), c.kind);
        const auto made = cookie("1_4_1_abc");
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(std::string(made->name.view()), c.name);
        EXPECT_EQ(std::string(made->value.view()), "1_4_1_abc");
        EXPECT_EQ(std::string(made->path.view()), "/");
        EXPECT_EQ(made->secure != 0, c.secure);
    }
}

TEST_F(SessionCookie, HttpOnlyComesFromItsKey) {
    for (int httpOnly : {0, 1}) {
        kxcfg.server_use_http_only_cookies = httpOnly;
        EXPECT_EQ(cookie("1_4_1_abc")->httpOnly, httpOnly);
    }
}

TEST_F(SessionCookie, DomainIsTheFirstConfiguredSuffixOfTheHost) {
    kxcfg.fq_host_name = strdup("app.sales.example.com");
    struct Case {
        std::initializer_list<const char*> configured;
        const char* domain;
    };
    // The order that counts is that of the host name, not of the list: app.sales.example.com
    // offers .sales.example.com before .example.com, so the third row yields the longer suffix
    // although it is configured second. A leading dot in the configured value makes no difference.
    const Case cases[] = {
        {{"example.com"}, ".example.com"},
        {{".example.com"}, ".example.com"},
        {{"example.com", "sales.example.com"}, ".sales.example.com"},
        {{"other.org"}, ""},
        {{"app.sales.example.com"}, ""},  // the host itself is no suffix from its first "."
        {{}, ""},
    };
    for (const Case& c : cases) {
        domains(c.configured);
        const auto made = cookie("1_4_1_abc");
        EXPECT_EQ(std::string(made->domain.view()), c.domain);
    }
}

TEST_F(SessionCookie, EmptyIdentifierClearsTheCookieAndNoneSendsNone) {
    EXPECT_EQ(cookie(nullptr), nullptr);
    const auto clearing = cookie("");
    ASSERT_NE(clearing, nullptr);
    // Max-Age 0 makes the browser drop the cookie at once; Expires says the same to clients that
    // do not know Max-Age.
    EXPECT_EQ(std::string(clearing->maxAge.view()), "0");
    EXPECT_FALSE(clearing->expires.view().empty());
    EXPECT_TRUE(clearing->value.view().empty());
}

TEST_F(SessionCookie, SharedDomainCookieKeepsTheOtherInstancesParts) {
    kxcfg.session_shared_domain_cookie = 1;
    KXLocalCacheKey::instanceKey_ = "me:";
    // Three parts, each ended by "|". The one starting with the instance key "me:" is dropped and
    // the new one goes to the end; the other two keep their text and order.
    h_.shared_domain_cookie = hstrdup(&h_, "other:1_4_1_AAA|me:1_4_1_OLD|third:1_4_0_CCC|");
    const auto made = cookie("me:1_4_1_NEW|");
    EXPECT_EQ(std::string(made->value.view()), "other:1_4_1_AAA|third:1_4_0_CCC|me:1_4_1_NEW|");
}

TEST_F(SessionCookie, NewCookieSessionsGetTheListenerKindAndAFreshIdentifier) {
    struct Case {
        int web;
        int sameSession;
        int kind;
    };
    for (const Case& c : {Case{1, 0, 4}, Case{2, 0, 2}, Case{2, 1, 4}}) {
        kxcfg.session_use_same_session = c.sameSession;
        use(c.web, c.web);
        KXCacheKey* a = nullptr;
        KXCacheKey* b = nullptr;
        unsigned long st = 1;
        create_cookie_session(&h_, &a, &st);
        // Stops here on failure, because the key is dereferenced below.
        ASSERT_EQ(st, 0u);
        create_cookie_session(&h_, &b, &st);
        int kind = 0;
        const unsigned char* idA = nullptr;
        const unsigned char* idB = nullptr;
        int lengthA = 0;
        a->getInternalId(&kind, &idA, &lengthA);
        // Outputs that are not wanted may be null. The length learned from the first key serves
        // for both.
        b->getInternalId(nullptr, &idB, nullptr);
        EXPECT_EQ(kind, c.kind);
        EXPECT_TRUE(sess_uses_cookies(a));
        EXPECT_EQ(lengthA, KXLocalCacheKey::kIdentifierLength);
        // Compared as a counted run of bytes, so nothing depends on a terminating zero.
        EXPECT_NE(std::string(reinterpret_cast<const char*>(idA), lengthA),
                  std::string(reinterpret_cast<const char*>(idB), lengthA));
        free_session_id(&a);
        free_session_id(&b);
        // Freeing also clears the caller's pointer, so a second free through it cannot reach the
        // old key.
        EXPECT_EQ(a, nullptr);
    }
    EXPECT_FALSE(sess_uses_cookies(nullptr));
}

}  // namespace
