// The answers written into real responses from a private page tree: the
// management pages' dispatch (logout, help, not implemented), the basic
// challenge and redirects.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../../../templates/tests/templates_test_support.h"
#include "authn/login_responses.h"
#include "authn/mgmt_pages.h"
#include "credscache/KXCredsCacheEntry.h"
#include "dvweb/session/KXLocalCacheKey.h"
#include "http/http_header_table.h"
#include "ias_msgs.h"
#include "server/config/kx_config.h"
#include "templates/error_pages.h"
#include "authn/authn_type.h"
#include "kvtest/msg_capture.h"
#include "wwa_azn_msgs.h"
#include "wwa_msgs.h"

namespace {

using templates_test::body_of;

// The templates written here print their own name and macros, so a response body shows both which
// page was chosen and which values went into it. Tests set up h_ and request_, call one function
// and compare the response.
class LoginPages : public templates_test::PageTest {
  protected:
    void SetUp() override {
        PageTest::SetUp();
        // The configured names must match the files written below under C/, otherwise the pages
        // would not be found.
        kxcfg.acnt_mgt_logout = strdup("logout.html");
        kxcfg.acnt_mgt_help = strdup("help.html");
        mgtPage("C/logout.html", "logout %USERNAME%\n");
        mgtPage("C/help.html", "help %USERNAME% %ERROR_CODE%\n");
        errorPage("C/default.html", "error %ERROR_CODE%\n");
        unsigned long status = 0;
        // Both set-ups run before any test creates an entry, the base class ahead of the derived
        // one.
        KXCacheEntry::setup(&status);
        KXCredsCacheEntry::setup(&status);
    }
};

// Status, body and state are checked separately because they do not move together. The delegated
// request returns status 0 although a 404 page was written, and the cross-domain row is marked
// done with nothing written. Only the request for a page without a session is left at state 0, to
// go on as an ordinary request. The upper-case logout row shows that the page name matches in
// either case.
TEST_F(LoginPages, ManagementPagesAnsweredToday) {
    struct Case {
        const char* label;
        const char* url;
        bool delegated;
        bool session;  // a session of a basic-authentication login
        unsigned long status;
        int http;
        const char* body;  // null: nothing written
        int operationDone;
    };
    const Case cases[] = {
        {"delegated requests get no page", "/qzrvlogout", true, true, 0, 404, "error 0x38cf0428\n",
         1},
        {"without a session: an ordinary request", "/qzrvpasswd", false, false, 0, 0, nullptr, 0},
        {"logout without a session still answers", "/QZRVLOGOUT", false, false, QNFIA0201E, 200,
         "logout unknown\n", 1},
        {"basic-authentication logout gets help", "/qzrvlogout", false, true, QNFIA0121E, 200,
         "help unknown 0x13212079\n", 1},
        {"login form page gets help", "/qzrvlogin.form", false, true, QNFIA0121E, 200,
         "help unknown 0x13212079\n", 1},
        {"skip without a usable credential gets help", "/qzrvskip", false, true, QNFIA0121E, 200,
         "help unknown 0x13212079\n", 1},
        {"displace without a prompt gets help", "/qzrvdisplace", false, true, QNFIA0121E, 200,
         "help unknown 0x13212079\n", 1},
        // No credential to make a token for: the failed-login answers, which
        // write nothing for a basic-authentication session.
        {"cross-domain page without a credential", "/qzrvcdsso", false, true, 0, 0, nullptr, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Rebuilt for every case, which also clears H_FLAG_ERRPAGE_SENT from the one before. The
        // rows that expect no page rely on that.
        h_.flags = H_FLAG_KEEPALIVE | (c.delegated ? H_FLAG_DELEGATED : 0u);
        h_.mgmt_page_state = 0;
        request("GET", c.url);
        HTTPResponse response{0};
        unsigned long st = 0;
        // The smart pointer keeps ownership, while the call gets the address of a separate raw
        // pointer. Even if that pointer is changed, the entry is still deleted once.
        std::unique_ptr<KXCredsCacheEntry> session(c.session ? KXCredsCacheEntry::getNewEntry(&st)
                                                             : nullptr);
        if (session != nullptr) {
            session->setAuthTypeUsed(0x20);
            // The session has a last user name but no credential, and the pages still print
            // "unknown", so this name is not what %USERNAME% shows.
            session->setLastUserName("bob");
        }
        KXCredsCacheEntry* entry = session.get();
        // Only the key's presence and kind matter to these pages.
        KXLocalCacheKey cookieKey("default");
        cookieKey.initKey(4, nullptr, 0, &st);
        KXCacheKey* key = c.session ? &cookieKey : nullptr;
        // Neither 9 here nor 1 in the status is an expected result, so an output the call leaves
        // untouched fails the checks.
        int changed = 9;
        unsigned long status = 1;
        checkMgmtPages(&h_, &request_, &response, &info_, &key, &entry, &changed,
                       c.session ? 0x20 : 0, 0x30, &status);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(changed, 0);
        EXPECT_EQ(h_.mgmt_page_state, c.operationDone);
        // With no page expected there is no body to compare, so the flag is tested instead.
        if (c.body == nullptr) {
            EXPECT_EQ(h_.flags & H_FLAG_ERRPAGE_SENT, 0u);
        } else {
            EXPECT_EQ(response.statusCode, static_cast<uint32_t>(c.http));
            EXPECT_EQ(body_of(response), c.body);
        }
    }
}

TEST_F(LoginPages, LoginSuccessNamesTheUser) {
    kxcfg.acnt_mgt_login_success = strdup("login_success.html");
    mgtPage("C/login_success.html", "welcome %USERNAME%\n");
    // An empty name and a null name are treated alike: both give "unknown" instead of a blank.
    for (const auto& [user, body] :
         {std::pair<const char*, const char*>{"alice", "welcome alice\n"},
          std::pair<const char*, const char*>{"", "welcome unknown\n"},
          std::pair<const char*, const char*>{nullptr, "welcome unknown\n"}}) {
        h_.flags = H_FLAG_KEEPALIVE;
        request("GET", "/qzrvlogin.form");
        HTTPResponse response{0};
        send_login_success(&h_, &request_, &response, &info_, user);
        EXPECT_EQ(response.statusCode, 200u);
        EXPECT_EQ(body_of(response), body);
    }
}

TEST_F(LoginPages, BasicChallengeNamesTheRealm) {
    kxcfg.ba_basic_auth_realm = strdup("Demo Realm");
    struct Case {
        unsigned challenge;
        const char* expected;
    };
    // The second value is the first plus 0x200. That extra bit puts Negotiate in front, and the
    // basic challenge must still follow it.
    const Case cases[] = {
        {0x20, "Basic realm=\"Demo Realm\""},
        {0x220, "Negotiate"},
    };
    for (const Case& c : cases) {
        h_.flags = H_FLAG_KEEPALIVE;
        request("GET", "/jct/x");
        HTTPResponse response{0};
        send_auth_challenge(&h_, &request_, &response, &info_, c.challenge);
        EXPECT_EQ(response.statusCode, 401u);
        const char* header = response.headers.get(HDR_WWW_AUTHENTICATE);
        ASSERT_NE(header, nullptr);
        // rfind with position 0 matches only at the start, so this is a prefix test that lets more
        // text follow.
        EXPECT_EQ(std::string(header).rfind(c.expected, 0), 0u) << header;
        if (c.challenge == 0x220) {
            EXPECT_NE(std::string(header).find("Basic realm=\"Demo Realm\""), std::string::npos);
        }
    }
}

TEST_F(LoginPages, RedirectsAreAbsoluteOnThisServerAndForeignTargetsGoToTheRoot) {
    struct Case {
        int relative;
        const char* host;
        int kind;
        const char* target;
        const char* location;
    };
    // The scheme follows the kind of client connection, and the host with its port comes from the
    // Host header, so 8080 is kept. With the relative setting the target is passed through
    // unchanged. A foreign target is no error: it still gives a 302 with status 0, but to this
    // server's root.
    const Case cases[] = {
        {0, "proxy.example:8080", TARV_CLIENT_TCP, "/jct/a?b=1",
         "http://proxy.example:8080/jct/a?b=1"},
        {0, "proxy.example", TARV_CLIENT_SSL, "/jct/a", "https://proxy.example/jct/a"},
        {1, "proxy.example", TARV_CLIENT_TCP, "/jct/a", "/jct/a"},
        {0, "proxy.example", TARV_CLIENT_TCP, "https://evil.example/steal",
         "http://proxy.example/"},
        {0, nullptr, TARV_CLIENT_TCP, "/jct/a", "http://proxy.example/jct/a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        kxcfg.server_redirect_using_relative = c.relative;
        h_.flags = H_FLAG_KEEPALIVE;
        h_.client_ident.kind = c.kind;
        // Without a Host header the redirect must still be absolute, so the server name has to
        // come from elsewhere.
        if (c.host != nullptr) {
            request("GET", "/qzrvlogin.form", {(std::string("Host: ") + c.host).c_str()});
        } else {
            request("GET", "/qzrvlogin.form");
        }
        HTTPResponse response{0};
        unsigned long status = 1;
        redirect_to_last_URL(&h_, &request_, &response, &info_, nullptr, nullptr, c.target, 0,
                             &status);
        EXPECT_EQ(status, 0u);
        EXPECT_EQ(response.statusCode, 302u);
        const char* location = response.headers.get(HDR_LOCATION);
        // EXPECT_STREQ accepts a null pointer, so a missing Location header fails the test rather
        // than crashing it.
        EXPECT_STREQ(location, c.location);
    }
}

// A login that must reach a higher level: the step-up form names the
// level's mechanism in the client's language; a level prompt for a
// mechanism the proxy does not know is logged and gets no page.
TEST_F(LoginPages, StepUpFormsNameTheMechanismAndUnknownLevelsGetNoPage) {
    kxcfg.acnt_mgt_stepup_login = strdup("stepuplogin.html");
    kxcfg.acnt_mgt_login = strdup("login.html");
    mgtPage("C/stepuplogin.html", "stepup [%STEPUP%] %AUTHNLEVEL% %ERROR_CODE%\n");
    mgtPage("C/login.html", "login %AUTHNLEVEL%\n");
    // A level is the position in this list: 0 is unauthenticated, 1 password, 2 retina. The
    // numbers are the string lengths without the terminator, for example 5 for "level" and 8 for
    // "password", and must be changed along with the text.
    config_stanza_entry_t levels[] = {{const_cast<char*>("level"), const_cast<char*>("unauthenticated"), 5, 15},
                                      {const_cast<char*>("level"), const_cast<char*>("password"), 5, 8},
                                      {const_cast<char*>("level"), const_cast<char*>("retina"), 5, 6}};
    // The stanza points into the local array, with an end pointer one past the third entry. It
    // must not outlive this test.
    kxcfg.authentication_levels_stanza = {nullptr, 3, levels, levels + 3};
    struct Case {
        const char* label;
        int stepUp;
        int level;
        const char* body;  // null: nothing written
        bool logged;
    };
    // Both of the first two rows use level 1; the step-up mark alone decides between the step-up
    // form and the plain login form. Level 2 leads to "retina", which gives the log message and no
    // response.
    const Case cases[] = {
        {"step-up in progress", 1, 1,
         "stepup [Provide your authentication details for method: password] 1 0x132120c8\n", false},
        {"a level to prompt for", 0, 1, "login 1\n", false},
        {"a level of an unknown mechanism", 0, 2, nullptr, true},
    };
    auto& capture = kvtest::MessageCapture::get();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The capture is shared, so it is emptied for each case; otherwise a message from an
        // earlier one would count again.
        capture.clear();
        request("POST", "/qzrvlogin.form");
        HTTPResponse response{0};
        h_.flags = H_FLAG_KEEPALIVE;
        // A fresh entry on the stack, so no mark or level carries over between cases. The call
        // receives the address of a pointer to it.
        KXCredsCacheEntry entry;
        entry.setStepUp(c.stepUp);
        entry.setStepUpLevel(c.level);
        KXCredsCacheEntry* held = &entry;
        KXCacheKey* key = nullptr;
        handle_auth_errors(&h_, &request_, &response, &info_, &key, &held, AUTH_TYPE_FORMS, AUTH_TYPE_FORMS, "alice",
                           QNFIA0200E);
        if (c.body != nullptr) {
            EXPECT_EQ(body_of(response), c.body);
        } else {
            EXPECT_EQ(response.statusCode, 0u);
        }
        bool logged = false;
        for (unsigned long code : capture.codes()) logged = logged || code == QNFWA1062E_AZN;
        EXPECT_EQ(logged, c.logged);
    }
    // Removes the pointers into the local array before it goes out of scope. The checks above do
    // not return early on failure, so this line is still reached.
    kxcfg.authentication_levels_stanza = {};
}

}  // namespace
