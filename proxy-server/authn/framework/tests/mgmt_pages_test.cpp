// The management pages' table and the gates of request origin: the page a
// path names, host parsing, the Referer and the secret token.
#include "authn/mgmt_pages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "credscache/KXCredsCacheEntry.h"
#include "http/http_header_table.h"
#include "http/http_request.h"
#include "http/server/h_s_t.h"
#include "kvtest/msg_capture.h"
#include "server/config/kx_config.h"
#include "settings_guard.h"
#include "wad_msgs.h"
#include "wwa_msgs.h"

namespace {

using authn_test::SettingsGuard;

HTTPRequest* request_for(std::unique_ptr<HTTPRequest>& holder, const char* url) {
    holder = std::make_unique<HTTPRequest>();
    EXPECT_EQ(holder->url.buildUrl(url), 0u) << url;
    return holder.get();
}

TEST(MgmtPages, PathPrefixesNameThePageFirstMatchWins) {
    SettingsGuard guard;
    kxcfg.e_community_sso_vf_url = const_cast<char*>("/qzrvvf");
    kxcfg.acnt_mgt_switch_user = const_cast<char*>("/qzrvswitchuser");
    const std::pair<const char*, int> cases[] = {
        {"/qzrvlogout", MGMT_PAGE_LOGOUT},
        {"/QZRVLOGOUT", MGMT_PAGE_LOGOUT},
        {"/qzrvlogout-nomas", MGMT_PAGE_LOGOUT_NOMAS},
        {"/qzrvlogout.html", MGMT_PAGE_LOGOUT},
        {"/qzrvpasswd.form", MGMT_PAGE_PASSWD_FORM},
        {"/qzrvpasswd", MGMT_PAGE_PASSWD},
        {"/qzrvcdsso", MGMT_PAGE_CDSSO},
        {"/qzrvlogin.form", MGMT_PAGE_LOGIN_FORM},
        {"/qzrvvf?x=1", MGMT_PAGE_VOUCH_FOR},
        {"/qzrvswitchuser", MGMT_PAGE_SWITCH_USER},
        {"/qzrvsu.form", MGMT_PAGE_SWITCH_USER_FORM},
        {"/qzrvcertpromptstage2", MGMT_PAGE_CERT_PROMPT},
        {"/qzrvdisplace", MGMT_PAGE_DISPLACE},
        {"/qzrvskip", MGMT_PAGE_SKIP},
        {"/qzrvtempsession", MGMT_PAGE_TEMP_SESSION},
        {"/qzrvunknown", MGMT_PAGE_NONE},
        {"/jct/qzrvlogout", MGMT_PAGE_NONE},
        {"/", MGMT_PAGE_NONE},
    };
    for (const auto& [url, page] : cases) {
        std::unique_ptr<HTTPRequest> holder;
        EXPECT_EQ(get_mgmt_page_type(request_for(holder, url)), page) << url;
    }
}

TEST(MgmtPages, ParseHostSkipsBlanksAndStopsAtPortOrPath) {
    struct Case {
        const char* text;
        int skipped;
        int length;
    };
    const Case cases[] = {
        {" \t[2001:db8::1]:443/path", 2, 13},
        {" \t[::1]:8443/x", 2, 5},
        {"www.example.com", 0, 15},
        {"www.example.com:8080", 0, 15},
        {"host/path:with:colons", 0, 4},
        {"", 0, 0},
        {"[unclosed:80", 0, 12},
    };
    for (const Case& c : cases) {
        const char* cursor = c.text;
        int length = 99;
        EXPECT_EQ(parse_host(&cursor, &length), c.length) << c.text;
        EXPECT_EQ(length, c.length) << c.text;
        EXPECT_EQ(cursor - c.text, c.skipped) << c.text;
    }
}

TEST(MgmtPages, RefererMustNameAnAllowedHost) {
    SettingsGuard guard;
    std::vector<char*> patterns{const_cast<char*>("%HOST%"), const_cast<char*>("*.partner.example"),
                                nullptr};
    struct Case {
        const char* label;
        bool configured;
        int page;
        const char* host;     // null: no Host header
        const char* referer;  // null: no Referer
        unsigned long status;
    };
    const Case cases[] = {
        {"not configured", false, MGMT_PAGE_LOGOUT, "proxy.example", nullptr, 0},
        {"exempt page", true, MGMT_PAGE_LOGIN_FORM, "proxy.example", nullptr, 0},
        {"own host, other port", true, MGMT_PAGE_LOGOUT, "proxy.example:443",
         "https://PROXY.example:8443/app", 0},
        {"partner by pattern", true, MGMT_PAGE_LOGOUT, "proxy.example",
         "http://sso.partner.example/", 0},
        {"foreign host", true, MGMT_PAGE_LOGOUT, "proxy.example", "https://evil.example/",
         QNFWA1063E},
        {"other scheme", true, MGMT_PAGE_LOGOUT, "proxy.example", "ftp://proxy.example/",
         QNFWA1063E},
        {"no Referer", true, MGMT_PAGE_LOGOUT, "proxy.example", nullptr, QNFWA1063E},
        {"no Host", true, MGMT_PAGE_LOGOUT, nullptr, "https://proxy.example/", QNFWA1063E},
        {"IPv6 literal", true, MGMT_PAGE_PASSWD_FORM, "[::1]:443", "https://[::1]:9443/x", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        kxcfg.acnt_mgt_allowed_referers = c.configured ? patterns.data() : nullptr;
        HTTPRequest request;
        if (c.host != nullptr) request.headers.put(HDR_HOST, c.host);
        if (c.referer != nullptr) request.headers.put(HDR_REFERER, c.referer);
        unsigned long status = 1;
        validateReferer(c.page, &request, &status);
        EXPECT_EQ(status, c.status);
    }
}

TEST(MgmtPages, SecretTokenMustMatchTheSessionIndex) {
    SettingsGuard guard;
    kvtest::MessageCapture& capture = kvtest::MessageCapture::get();
    unsigned long status = 0;
    KXCacheEntry::setup(&status);
    KXCredsCacheEntry::setup(&status);
    std::unique_ptr<KXCredsCacheEntry> entry(KXCredsCacheEntry::getNewEntry(&status));
    ASSERT_EQ(status, 0u);
    entry->setSessIndex("idx-1234");
    struct Case {
        const char* label;
        int on;
        int page;
        const char* url;
        bool withEntry;
        unsigned long status;
    };
    const Case cases[] = {
        {"off", 0, MGMT_PAGE_LOGOUT, "/qzrvlogout", true, 0},
        {"exempt page", 1, MGMT_PAGE_PASSWD, "/qzrvpasswd", true, 0},
        {"matching token", 1, MGMT_PAGE_LOGOUT, "/qzrvlogout?token=idx-1234", true, 0},
        {"no token", 1, MGMT_PAGE_LOGOUT, "/qzrvlogout", true, QNFAD1059E},
        {"empty token", 1, MGMT_PAGE_LOGOUT, "/qzrvlogout?token=", true, QNFAD1059E},
        {"other token", 1, MGMT_PAGE_LOGIN_FORM, "/qzrvlogin.form?token=idx-9", true, QNFAD1059E},
        {"no session", 1, MGMT_PAGE_LOGOUT, "/qzrvlogout?token=idx-1234", false, QNFAD1059E},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        kxcfg.acnt_mgt_enable_secret_token_validation = c.on;
        std::unique_ptr<HTTPRequest> holder;
        h_s_t h;
        capture.clear();
        status = 0;
        validateSecretToken(c.page, &h, request_for(holder, c.url),
                            c.withEntry ? entry.get() : nullptr, &status);
        EXPECT_EQ(status, c.status);
        const std::vector<unsigned long> logged = capture.codes();
        EXPECT_EQ(std::find(logged.begin(), logged.end(), QNFAD1059E) != logged.end(),
                  c.status != 0);
    }
}

}  // namespace
