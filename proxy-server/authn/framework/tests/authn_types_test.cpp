// Authentication types, levels and step-up: the name maps, the agent and
// step-up narrowing, level comparison, the new-session-id rule, redirects
// after login and their targets, the master logout URL and cookie values.
#include <gtest/gtest.h>

#include <string>

#include "authn/authn_levels.h"
#include "authn/authn_redirect.h"
#include "authn/authn_ssl.h"
#include "authn/authn_type.h"
#include "authn/dispatch_authn.h"
#include "http/http_request.h"
#include "kv/ytauthn.h"
#include "session_test_support.h"
#include "wwa_msgs.h"

namespace {

using session_test::SessionFixture;

// Checks the map from name to bit and back, with the names that work in one direction only tested
// after the table.
TEST(AuthnTypeNames, MapsBothWaysWithTheSharedFormsBit) {
    // Starts at 1 so that an init which writes no status fails the check; the other tests do the
    // same.
    unsigned long st = 1;
    authn_type_map_init(&st);
    EXPECT_EQ(st, 0u);
    const struct {
        const char* name;
        unsigned long bit;
    } rows[] = {{"zelqFailoverCookie", 0x1}, {"zelqCDSSO", 0x2},       {"certificate", 0x4},
                {"twoFactor", 0x8},          {"formsPassword", 0x10},  {"basicAuthRFC2617", 0x20},
                {"zelqHTTPHeader", 0x40},    {"zelqIPAddress", 0x80},  {"zelqECSSO", 0x100},
                {"kerberos", 0x200},         {"zelqEAI", 0x400},       {"tokenRUVO", 0x800}};
    for (const auto& r : rows) {
        EXPECT_EQ(authn_type_string_to_bit(r.name), r.bit) << r.name;
        EXPECT_STREQ(authn_type_bit_to_string(r.bit), r.name);
    }
    // A second name for the forms bit. It is not in the table because the way back from 0x10 gives
    // "formsPassword".
    EXPECT_EQ(authn_type_string_to_bit("passwordOther"), 0x10u);
    // Case counts: the capital F makes the name unknown, and unknown names, like null, give 0.
    EXPECT_EQ(authn_type_string_to_bit("FormsPassword"), 0u);
    EXPECT_EQ(authn_type_string_to_bit(nullptr), 0u);
    // 0x1000 lies one bit above the highest known type, 0x800.
    EXPECT_EQ(authn_type_bit_to_string(0x1000), nullptr);
    // 0x30 is 0x10 and 0x20 together. A mask of two types has no single name, although each bit
    // alone has one.
    EXPECT_EQ(authn_type_bit_to_string(0x30), nullptr);
}

// Adds two builders to the session fixture: credentials with a chosen level, and configuration
// stanzas made from literals.
class AuthnTypes : public SessionFixture {
  protected:
    // A null level leaves the attribute out altogether, which is a case of its own for the level
    // comparison. The caller owns the result and deletes it or hands it over with setCredsNoCopy.
    azn_creds_h_t credsWithLevel(const char* level) {
        azn_creds_h_t creds = 0;
        EXPECT_EQ(azn_creds_create(&creds), 0u);
        if (level != nullptr) azn_creds_set_attr_value_string(creds, 0, "AUTHENTICATION_LEVEL", level);
        return creds;
    }
    // Points a configuration stanza at static rows, as the configuration goes on reading them
    // after this call returns. There are four blocks of eight rows used in turn: a list may have
    // at most eight rows, and a fifth call overwrites the first call's block. Names and values are
    // not copied, so they should be literals.
    void stanza(kvlist_s_t& target, std::initializer_list<std::pair<const char*, const char*>> rows) {
        static config_stanza_entry_t entries[4][8];
        static int next = 0;
        config_stanza_entry_t* e = entries[next++ % 4];
        uint32_t n = 0;
        for (auto [name, value] : rows) {
            e[n] = {const_cast<char*>(name), const_cast<char*>(value), static_cast<uint32_t>(strlen(name)),
                    static_cast<uint32_t>(strlen(value))};
            ++n;
        }
        // An empty list gives count 0 and null entries and leaves its block unused.
        target.count = n;
        target.entries = n > 0 ? e : nullptr;
    }
};

// Each setting is a pair, with the HTTP value first and the HTTPS value second, as the expected
// masks show: basic authentication {0, 1} appears under HTTPS only, and addresses {1, 0} under
// HTTP only.
TEST_F(AuthnTypes, AuthenticationTypesByListener) {
    kxcfg.forms_auth = {1, 1};
    kxcfg.ba_auth = {0, 1};
    kxcfg.http_headers_auth = {1, 1};
    kxcfg.ipaddr_auth = {1, 0};
    struct Case {
        const char* name;
        int web;
        bool delegated;
        int requireMpa;
        unsigned int mask;
    };
    // Headers are on for both listeners, yet 0x40 shows only in the row where require-mpa is 0.
    // The delegated row gives basic authentication alone, even over HTTP where the setting turns
    // it off.
    const Case cases[] = {
        {"HTTP", 1, false, 1, 0x10 | 0x80},
        {"HTTPS", 2, false, 1, 0x10 | 0x20},
        {"HTTP, headers without require-mpa", 1, false, 0, 0x10 | 0x40 | 0x80},
        {"delegated", 1, true, 1, 0x20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        use(c.web, c.web);
        // Cleared for each row, so that the delegated flag does not reach a later one.
        h_.flags = 0;
        if (c.delegated) h_.flags = H_FLAG_DELEGATED;
        kxcfg.session_require_mpa = c.requireMpa;
        EXPECT_EQ(get_valid_auth_types(&h_), c.mask);
    }
}

// An agent's session and login are already spent on the agent itself, so its users must bring
// another kind. The masks show two steps: header sessions (0x08) and header logins (0x40) join the
// masks for HTTP, and the agent's own kinds are taken out.
TEST_F(AuthnTypes, AgentsUsersLoseTheAgentsSessionKindAndMechanism) {
    kxcfg.http_headers_auth = {1, 0};
    kxcfg.session_headers_http = 1;
    struct Case {
        int keyKind;
        unsigned int agentType;
        unsigned int sessIn, authIn, sessOut, authOut;
    };
    // First row: the session mask 0x02 loses the cookie bit and gains 0x08, giving 0x08; the login
    // mask 0x30 loses 0x20 and gains 0x40, giving 0x50. In the header row the agent itself uses
    // headers, so 0x0a falls to 0x02 and 0x50 to 0x10.
    const Case cases[] = {
        {4, 0x20, 0x02, 0x30, 0x08, 0x50},    // cookie session, basic login
        {16, 0x20, 0x22, 0x20, 0x0a, 0x40},   // delegated header
        {129, 0x40, 0x0a, 0x50, 0x02, 0x10},  // header session, header login
        {8, 0x80, 0x12, 0x80, 0x0a, 0x40},    // address
        {1, 0x4, 0x01, 0x04, 0x08, 0x40},     // TLS id, certificate
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keyKind);
        unsigned long st = 0;
        std::unique_ptr<KXCacheKey> key(authn_cache_get_key("default", &st));
        // The key's kind is what matters here, since it tells which session bit the agent has used
        // up; the four bytes are only filler.
        key->initKey(c.keyKind, reinterpret_cast<const unsigned char*>("abcd"), 4, &st);
        KXCredsCacheEntry entry;
        entry.setAuthTypeUsed(c.agentType);
        unsigned int sess = c.sessIn;
        unsigned int auth = c.authIn;
        set_mpa_flags(&h_, key.get(), &entry, &sess, &auth);
        EXPECT_EQ(sess, c.sessOut);
        EXPECT_EQ(auth, c.authOut);
    }
}

// The step-up level on the entry is an index into the levels stanza. The login mask must shrink to
// the mechanisms of that level, or of that level and the ones above it.
TEST_F(AuthnTypes, StepUpNarrowsToTheMechanismsOfThePendingLevels) {
    // Levels: 0 unauthenticated, 1 password, 2 token-card, 3 certificate.
    stanza(kxcfg.authentication_levels_stanza,
           {{"level", "unauthenticated"}, {"level", "password"}, {"level", "token-card"}, {"level", "ssl"}});
    // The framework answers the level kinds from the same stanza.
    static const ytauthn_entry_t levels[] = {
        {"level", "unauthenticated"}, {"level", "password"}, {"level", "token-card"}, {"level", "ssl"}};
    // The framework gets the same four rows in the same order as the configuration, so both count
    // the levels alike.
    const ytauthn_stanza_t levelStanza{4, levels};
    unsigned long initStatus = 1;
    ytauthn_init(nullptr, &levelStanza, &initStatus);
    ASSERT_EQ(initStatus, 0u);
    struct Case {
        const char* name;
        const char* path;
        const char* formType;
        long stepUpLevel;
        int higher;
        unsigned int mask;
    };
    // Level 2 is token-card, hence 0x8. With step-up at a higher level allowed, level 3 adds the
    // certificate bit 0x4. The certificate prompt page is recognized by its path, as it comes
    // without a form type.
    const Case cases[] = {
        {"level 2 only", "/qzrvlogin.form", "token", 2, 0, 0x8},
        {"level 2 and higher", "/qzrvlogin.form", "token", 2, 1, 0x8 | 0x4},
        {"level 1", "/x", "pwd", 1, 0, 0x10},
        {"certificate prompt page", "/qzrvcertpromptstage1", nullptr, 3, 0, 0x4},
        {"no login form: untouched", "/x", "other", 2, 0, 0x3ff},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kxcfg.step_up_step_up_at_higher_level = c.higher;
        HTTPRequest request;
        request.url.buildUrl(c.path);
        KXCredsCacheEntry entry;
        entry.setStepUpLevel(c.stepUpLevel);
        // 7 is a value none of the rows uses, so the check below can tell that the call reset the
        // level to 0.
        h_.stepup_level = 7;
        // All ten low bits are set, so each bit the call removes shows, and an unchanged mask is
        // easy to tell.
        unsigned int mask = 0x3ff;
        get_stepup_authtype(&h_, &request, c.formType, &entry, &mask);
        EXPECT_EQ(mask, c.mask);
        if (c.mask == 0x3ff) {
            EXPECT_EQ(h_.stepup_level, 0);
        }
    }
    h_.flags = H_FLAG_DELEGATED;
    unsigned int mask = 0x3ff;
    // A delegated request keeps its mask. Passing null for the request and the entry also shows
    // that the flag is tested before either is used.
    get_stepup_authtype(&h_, nullptr, "pwd", nullptr, &mask);
    EXPECT_EQ(mask, 0x3ffu);
    // Undoes the ytauthn_init above, so later tests do not find this test's levels.
    ytauthn_shutdown();
}

// 1 means the same level. Two credentials without a level agree, while a level on one side only
// does not, whichever side it is.
TEST_F(AuthnTypes, LevelsCompareByText) {
    const struct {
        const char* a;
        const char* b;
        int same;
    } cases[] = {{nullptr, nullptr, 1}, {"1", "1", 1}, {"1", "2", 0}, {"1", nullptr, 0}, {nullptr, "2", 0}};
    for (const auto& c : cases) {
        azn_creds_h_t a = credsWithLevel(c.a);
        azn_creds_h_t b = credsWithLevel(c.b);
        EXPECT_EQ(compare_auth_level(a, b), c.same) << (c.a ? c.a : "-") << " " << (c.b ? c.b : "-");
        azn_creds_delete(&a);
        azn_creds_delete(&b);
    }
    EXPECT_EQ(compare_auth_level(0, 0), 0);  // no credential is an error, not "no level"
}

// A result of 1 asks for a new session id at this login. The rows change one condition after
// another, so each row shows which condition decides.
TEST_F(AuthnTypes, NewSessionIdAtLogin) {
    struct Case {
        const char* name;
        int update, unauthSessions, verify, retain;
        int keyKind;
        bool entry, creds;
        unsigned authType;
        uint16_t pendingStepUp;
        int result;
    };
    // A login that already has a type (0x10) gets a new id only when a step-up is pending: level 0
    // gives 0 and level 2 gives 1. The last row turns this back to 0, with both the verify and the
    // retain option set.
    const Case cases[] = {
        {"option off", 0, 0, 0, 0, 4, true, false, 0, 0, 0},
        {"not a cookie key", 1, 0, 0, 0, 8, true, false, 0, 0, 0},
        {"no entry", 1, 0, 0, 0, 4, false, false, 0, 0, 0},
        {"entry without credential", 1, 0, 0, 0, 4, true, false, 0, 0, 1},
        {"unauthenticated session kept", 1, 1, 0, 0, 4, true, true, 0, 0, 1},
        {"logged in, no step-up", 1, 0, 0, 0, 2, true, true, 0x10, 0, 0},
        {"step-up", 1, 0, 0, 0, 2, true, true, 0x10, 2, 1},
        {"step-up kept", 1, 0, 1, 1, 2, true, true, 0x10, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kxcfg.session_login_update_session_cookie = c.update;
        kxcfg.session_create_unauth_sessions = c.unauthSessions;
        kxcfg.step_up_verify_step_up_user = c.verify;
        kxcfg.step_up_retain_stepup_session = c.retain;
        unsigned long st = 0;
        std::unique_ptr<KXCacheKey> key(authn_cache_get_key("default", &st));
        key->initKey(c.keyKind, reinterpret_cast<const unsigned char*>("abcd"), 4, &st);
        KXCredsCacheEntry entry;
        // The entry takes the credential over, so the test does not delete it.
        if (c.creds) entry.setCredsNoCopy(credsWithLevel(nullptr));
        entry.setAuthTypeUsed(c.authType);
        h_.stepup_level = c.pendingStepUp;
        EXPECT_EQ(sessionHijackPossibility(&h_, c.entry ? &entry : nullptr, key.get()), c.result);
    }
}

// Two things are needed for a redirect: a configured page and the mechanism's name in the stanza.
// The first check has the name without the page and gets 0.
TEST_F(AuthnTypes, RedirectAfterLoginByMechanismName) {
    stanza(kxcfg.enable_redirects_stanza, {{"redirect", "forms-auth"}, {"redirect", "ext-auth-interface"}});
    EXPECT_EQ(redirect_enabled(0x10), 0);  // no login-redirect-page
    kxcfg.acnt_mgt_login_redirect_page = strdup("/welcome.html");
    // 0x10 answers to "forms-auth" and 0x400 to "ext-auth-interface"; the other four bits belong
    // to mechanisms that the stanza does not list.
    const struct {
        unsigned int bit;
        int result;
    } cases[] = {{0x10, 1}, {0x400, 1}, {0x8, 0}, {0x20, 0}, {0x4, 0}, {0x40, 0}};
    for (const auto& c : cases) EXPECT_EQ(redirect_enabled(c.bit), c.result) << c.bit;
}

// Tells which remembered pages a login may send the browser to. The server's own form pages are
// refused, since landing on the login form again would lead nowhere.
TEST_F(AuthnTypes, RedirectTargets) {
    struct Case {
        const char* url;
        int cacheHostHeader, dotForm;
        int valid;
    };
    const Case cases[] = {
        {"https://host/qzrvlogin.form", 1, 0, 0},
        {"https://host/qzrvpasswd.form", 1, 0, 1},
        {"https://host", 1, 0, 1},  // no third slash: tested whole
        {"/qzrvlogin.form", 1, 0, 0},
        {"/qzrvlogout", 1, 0, 1},
        {"/qzrv", 1, 0, 1},
        {"/app/login.form", 1, 0, 1},
        {"/qzrvxform", 1, 0, 0},
        {"/qzrvxform", 1, 1, 1},  // only ".form" refused with the key on
        {"/qzrvx.form", 1, 1, 0},
        {"https://host/qzrvlogin.form", 0, 0, 1},  // host headers off: the URL is no path
        {nullptr, 1, 0, 1},
    };
    for (const Case& c : cases) {
        kxcfg.server_cache_host_header = c.cacheHostHeader;
        kxcfg.server_disallow_redir_to_qzrv_dot_form = c.dotForm;
        EXPECT_EQ(isValidRedirectPage(c.url), c.valid) << (c.url ? c.url : "(null)");
    }
    kxcfg.server_cache_host_header = 1;
    // The query stays with the path; only scheme and host are cut off.
    EXPECT_STREQ(getPartialUrl("http://a.example/b/c?d"), "/b/c?d");
}

// The URL takes its scheme and port from the listener the request came in on, and the default port
// of that scheme is left out.
TEST_F(AuthnTypes, MasterLogoutUrl) {
    kxcfg.e_community_sso_master_authn_server = strdup("mas.example.com");
    struct Case {
        int web;
        const char* httpPort;
        const char* httpsPort;
        const char* query;
        const char* url;
    };
    // Over HTTPS, port 443 is dropped and 8443 is written; over HTTP, 8080 is written. A filename
    // argument is carried along, but an empty one is dropped together with its question mark.
    const Case cases[] = {
        {1, "80", "443", nullptr, "http://mas.example.com/qzrvlogout"},
        {2, "80", "443", nullptr, "https://mas.example.com/qzrvlogout"},
        {2, "80", "8443", nullptr, "https://mas.example.com:8443/qzrvlogout"},
        {1, "8080", "443", "?filename=bye.html", "http://mas.example.com:8080/qzrvlogout?filename=bye.html"},
        {1, "80", "443", "?filename=", "http://mas.example.com/qzrvlogout"},
    };
    for (const Case& c : cases) {
        // The strings belong to the configuration and are replaced for each row, so the previous
        // row's copies are freed first. Freeing null does nothing.
        std::free(kxcfg.e_community_sso_master_http_port);
        std::free(kxcfg.e_community_sso_master_https_port);
        kxcfg.e_community_sso_master_http_port = strdup(c.httpPort);
        kxcfg.e_community_sso_master_https_port = strdup(c.httpsPort);
        use(c.web, c.web);
        HTTPRequest request;
        request.url.buildUrl((std::string("/qzrvlogout") + (c.query ? c.query : "")).c_str());
        // Old text in the output shows that the call replaces it and does not append.
        std::string url = "old";
        get_mas_logout_page(&h_, &request, &url);
        EXPECT_EQ(url, c.url);
    }
    // With a listener kind that is neither 1 nor 2 there is no scheme to use, so the output is
    // emptied, here even without a request.
    use(3, 3);
    std::string url = "old";
    get_mas_logout_page(&h_, nullptr, &url);
    EXPECT_EQ(url, "");
}

// A value may come with its cookie name in front or without it. The name is cut off only if it
// matches and something follows the equals sign.
TEST_F(AuthnTypes, CookieValuesAndPromptPages) {
    kxcfg.failover_failover_cookie_name = strdup("KV-ID");
    EXPECT_STREQ(get_ec_cookie_value(&h_, "KV-ECC=abc"), "abc");
    EXPECT_STREQ(get_ec_cookie_value(&h_, "abc"), "abc");
    EXPECT_EQ(get_ec_cookie_value(&h_, nullptr), nullptr);
    EXPECT_STREQ(get_failover_cookie_value(&h_, "KV-ID=tok"), "tok");
    EXPECT_STREQ(get_failover_cookie_value(&h_, "KV-ID="), "KV-ID=");  // only the name: unchanged
    EXPECT_STREQ(get_failover_cookie_value(&h_, "other=tok"), "other=tok");

    // A query after the page name does not hinder the match, and each stage's test accepts its own
    // page only.
    EXPECT_EQ(is_cert_prompt_stage1_request("/qzrvcertpromptstage1?x"), 1);
    EXPECT_EQ(is_cert_prompt_stage2_request("/qzrvcertpromptstage1"), 0);
    EXPECT_EQ(is_cert_prompt_stagen_request("/qzrvcertpromptstagen"), 1);
    EXPECT_EQ(is_cert_prompt_stage1_request(nullptr), 0);

    unsigned long st = 0;
    std::unique_ptr<KXCacheKey> key(authn_cache_get_key("default", &st));
    // Clears earlier output, so the two checks below see only what this call logs: the warning has
    // to appear, and the cookie's value must not appear with it.
    capture_->clear();
    EXPECT_EQ(get_session_cookie_value("KV-H-session-id", "1_x_1_secretvalue", key.get()), 0);
    EXPECT_TRUE(logged(QNFWA1122W));
    EXPECT_EQ(allLogged().find("secretvalue"), std::string::npos);
}

// The argument names come from two places: CD-ARG is configured, while KV-REFERER is fixed. Both
// must go, and the argument "b" that follows them must survive the cut.
TEST_F(AuthnTypes, CrossDomainArgumentsLeaveTheUrl) {
    kxcfg.cdsso_cdsso_argument = strdup("CD-ARG");
    HTTPRequest request;
    request.url.buildUrl("/p?a=1&KV-REFERER=x&CD-ARG=tok&b=2");
    unsigned long st = 1;
    cleanCDSSOURLs(&h_, &request, &st);
    EXPECT_EQ(st, 0u);
    std::string value;
    EXPECT_FALSE(request.url.getEncodedQueryArg("KV-REFERER", value));
    EXPECT_FALSE(request.url.getEncodedQueryArg("CD-ARG", value));
    EXPECT_TRUE(request.url.getEncodedQueryArg("b", value));
}

// Forms (0x10) and token (0x8) logins both work through a form page, basic authentication (0x20)
// does not, and a delegated request never counts as a forms client, whatever its type.
TEST_F(AuthnTypes, FormsAndAuthenticatedUsers) {
    EXPECT_EQ(client_uses_forms(&h_, 0x10), 1);
    EXPECT_EQ(client_uses_forms(&h_, 0x8), 1);
    EXPECT_EQ(client_uses_forms(&h_, 0x20), 0);
    h_.flags = H_FLAG_DELEGATED;
    EXPECT_EQ(client_uses_forms(&h_, 0x10), 0);
    h_.flags = 0;
    // At first the request has no credential at all; the next steps add one without a mechanism
    // and then give it two mechanisms in turn.
    EXPECT_EQ(is_authenticated(&h_), 0);
    h_.client_ident.creds = credsWithLevel(nullptr);
    EXPECT_EQ(is_authenticated(&h_), 0);  // no mechanism at all
    // Having a credential is not enough: the mechanism "yt_unauth" marks an anonymous one. The
    // second round overwrites the attribute on the same credential.
    for (auto [mechanism, authenticated] : {std::pair{"yt_unauth", 0}, std::pair{"password", 1}}) {
        azn_creds_set_attr_value_string(h_.client_ident.creds, 0, azn_cred_mech_id, mechanism);
        EXPECT_EQ(is_authenticated(&h_), authenticated) << mechanism;
    }
    azn_creds_delete(&h_.client_ident.creds);
}

}  // namespace
