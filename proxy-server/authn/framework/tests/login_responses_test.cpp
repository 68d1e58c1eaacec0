// What a refused or needed login is answered with: the page and its hidden
// sections, the answer by status, the challenge, and redirect targets with
// their macros.
#include "authn/login_responses.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "http/http_header_table.h"
#include "http/http_request.h"
#include "http/server/h_s_t.h"
#include "ias_msgs.h"
#include "server/config/kx_config.h"
#include "settings_guard.h"
#include "templates/MacroList.h"
#include "templates/page_templates.h"
#include "wns_msgs.h"
#include "wwa_msgs.h"

namespace {

using authn_test::SettingsGuard;

// One bit for each section of the page, so a row can write its hidden set as a sum: T | C | E
// leaves only the password form visible.
constexpr unsigned B = LOGIN_SECTION_BASIC, T = LOGIN_SECTION_TOKEN, C = LOGIN_SECTION_CERT,
                   E = LOGIN_SECTION_EAI;

// Checks three results for each status: the kind of answer, the page operation and the code shown
// to the user. The shown code can differ from the real one. A bad user name (QNFIA0202E) is shown
// as QNFIA0200E, just like a wrong password, so the page does not tell the two apart.
TEST(LoginResponses, RefusedLoginAnswerByStatus) {
    // kxcfg is shared by the whole process, so the guard is taken before the first setting is
    // changed.
    SettingsGuard guard;
    using A = FailedLoginAnswer;
    struct Case {
        const char* label;
        unsigned long status;
        int late;
        unsigned authType;
        A::Kind kind;
        // The value -1 means that no page operation belongs to the answer, as with the default
        // action and the error page.
        int op;
        unsigned long shown;
    };
    const Case cases[] = {
        {"wrong password: login page", QNFIA0200E, 0, 0x10, A::DEFAULT_ACTION, -1, QNFIA0200E},
        {"bad user name shown as a failure", QNFIA0202E, 0, 0x10, A::DEFAULT_ACTION, -1,
         QNFIA0200E},
        {"expired password", QNFIA0204E, 0, 0x10, A::PAGE, RSP_OP_PASSWD_EXP, QNFIA0204E},
        {"locked account", QNFIA0306E, 0, 0x10, A::LOCKOUT, RSP_OP_ACCT_LOCKED, QNFIA0306E},
        {"late notice is an ordinary failure", QNFIA0233E, 1, 0x10, A::DEFAULT_ACTION, -1,
         QNFIA0200E},
        {"late notice without the setting", QNFIA0233E, 0, 0x10, A::LOCKOUT, RSP_OP_ACCT_LOCKED,
         QNFIA0233E},
        {"inactivated account", QNFIA0241E, 0, 0x10, A::LOCKOUT, RSP_OP_ACCT_INACTIVATED,
         QNFIA0241E},
        {"expired account by basic auth", QNFIA0205E, 0, 0x20, A::PAGE, RSP_OP_ACCT_LOCKED,
         QNFIA0205E},
        {"expired account by form, no notice", QNFIA0205E, 0, 0x10, A::DEFAULT_ACTION, -1,
         QNFIA0200E},
        {"next token", QNFIA0209E, 0, 0x8, A::PAGE, RSP_OP_NEXT_TOKEN, QNFIA0209E},
        {"service unavailable", QNFIA0121E, 0, 0x10, A::ERROR_PAGE, -1, QNFIA0121E},
        {"session limit", QNFNS1055E, 0, 0x10, A::SESSION_LIMIT, RSP_OP_TOO_MANY_SESSIONS,
         QNFNS1055E},
        {"step-up user differs", QNFWA2100E, 0, 0x10, A::STEPUP_MISMATCH, RSP_OP_STEPUP,
         QNFWA2100E},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Set for every row, because the same status can turn on it: QNFIA0233E is a lockout page
        // with 0 and an ordinary failure shown as QNFIA0200E with 1.
        kxcfg.server_late_lockout_notification = c.late;
        const A answer = failed_login_answer(c.status, c.authType);
        EXPECT_EQ(answer.kind, c.kind);
        EXPECT_EQ(answer.op, c.op);
        EXPECT_EQ(answer.shown, c.shown);
    }
    // An expired or disabled account met by basic authentication during a
    // vouch-for login: the requesting server is answered (default action),
    // with the status itself only when account expiry is to be told.
    kxcfg.server_late_lockout_notification = 0;
    // Runs both statuses under both settings. With notify 0 the shown code is QNFIA0200E, with 1
    // it is the status itself.
    for (const int notify : {0, 1}) {
        kxcfg.acnt_mgt_account_expiry_notification = notify;
        for (const unsigned long status : {QNFIA0205E, QNFIA0208E}) {
            SCOPED_TRACE(std::to_string(status) + " notify " + std::to_string(notify));
            const A answer = failed_login_answer(status, 0x20, true);
            EXPECT_EQ(answer.kind, A::DEFAULT_ACTION);
            EXPECT_EQ(answer.shown, notify != 0 ? status : QNFIA0200E);
            // The same status and login type outside a vouch-for login give a page under either
            // setting, so the last argument alone makes the difference.
            EXPECT_EQ(failed_login_answer(status, 0x20, false).kind, A::PAGE);
        }
    }
}

// The hidden set is compared exactly, so a section wrongly offered fails as surely as one wrongly
// missing. A prompt for 0x30 hides T | C | E and shows the password form alone. Adding a token
// card, as in 0x18, switches to the token page and hides only C | E.
TEST(LoginResponses, PagesAndTheirHiddenSections) {
    struct Case {
        const char* label;
        bool failed;  // failed_login_page, else login_prompt_page
        unsigned challenge;
        unsigned authType;
        // Decides whether a certificate can be offered on the page. For 0x14 the prompt hides T |
        // E when it is true; when it is false, C is hidden as well.
        bool asNeeded;
        // Used by the prompt rows only. It hides the EAI section when there are other ways to log
        // in, as with 0x418, but not when EAI is the only one, as with 0x400, since the page would
        // then offer nothing.
        bool hideEai;
        // Here -1 means that there is no page at all, and the hidden set is then 0.
        int op;
        unsigned hidden;
    };
    // A page shows the sections of the mechanisms the request may use and
    // no other: a form that could only fail is never offered.
    const Case cases[] = {
        {"failed form login: the password form alone", true, 0x10, 0x10, false, false, RSP_OP_LOGIN,
         T | C | E},
        {"failed form login, forms and basic (as shipped)", true, 0x30, 0x10, false, false, RSP_OP_LOGIN,
         T | C | E},
        {"failed form login beside a token card and EAI", true, 0x418, 0x10, false, false,
         RSP_OP_TOKEN_LOGIN, C},
        {"failed form login, certificate asked for when needed", true, 0x14, 0x10, true, false,
         RSP_OP_LOGIN, T | E},
        {"failed form login, certificate in the handshake", true, 0x14, 0x10, false, false, RSP_OP_LOGIN,
         T | C | E},
        {"prompt with forms", false, 0x10, 0, false, false, RSP_OP_LOGIN, T | C | E},
        {"prompt with forms and basic (as shipped)", false, 0x30, 0, false, false, RSP_OP_LOGIN,
         T | C | E},
        {"prompt with forms and EAI", false, 0x410, 0, false, false, RSP_OP_LOGIN, T | C},
        {"prompt with forms and a token card", false, 0x18, 0, false, false, RSP_OP_TOKEN_LOGIN, C | E},
        {"prompt with forms, certificate in the handshake", false, 0x14, 0, false, false, RSP_OP_LOGIN,
         T | C | E},
        {"reauthentication not at any level", false, 0x418, 0, false, true, RSP_OP_TOKEN_LOGIN,
         E | C},
        {"token without forms", false, 0x8, 0, false, false, RSP_OP_TOKEN_LOGIN, E | C | B},
        {"certificate as needed", false, 0x14, 0, true, false, RSP_OP_CERT_LOGIN, T | E},
        {"EAI alone", false, 0x400, 0, false, false, RSP_OP_LOGIN, B | T | C},
        {"EAI alone stays offered in a reauthentication", false, 0x400, 0, false, true, RSP_OP_LOGIN,
         B | T | C},
        {"basic alone: no page", false, 0x20, 0, false, false, -1, 0},
        {"failed certificate", true, 0x14, 0x4, true, false, RSP_OP_FAILED_CERT, 0},
        {"failed token, certificate as needed", true, 0x8, 0x8, true, false, RSP_OP_TOKEN_LOGIN,
         B | E | C},
        {"failed EAI", true, 0x400, 0x400, false, false, RSP_OP_LOGIN, B | T | C},
        {"failed with basic alone: nothing", true, 0x20, 0x20, false, false, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The two functions take different inputs: the type of the failed login matters only after
        // a failure, and hideEai only for a prompt.
        const LoginPageChoice page = c.failed
                                         ? failed_login_page(c.challenge, c.authType, c.asNeeded)
                                         : login_prompt_page(c.challenge, c.asNeeded, c.hideEai);
        EXPECT_EQ(page.op, c.op);
        EXPECT_EQ(page.hidden, c.hidden);
    }
    MacroList macros;
    // Hiding works by giving the section's macro the text that opens an HTML comment. A section
    // that stays visible gets no macro in the list at all, which the last two checks confirm.
    hide_login_sections(&macros, B | E);
    EXPECT_STREQ(macros.value(MACRO_BASICAUTHN), "<!--");
    EXPECT_STREQ(macros.value(MACRO_EAIAUTHN), "<!--");
    EXPECT_FALSE(macros.contains(MACRO_TOKENAUTHN));
    EXPECT_FALSE(macros.contains(MACRO_CERTAUTHN));
}

TEST(LoginResponses, ChallengeRatherThanForm) {
    SettingsGuard guard;
    struct Case {
        const char* label;
        unsigned challenge;
        unsigned valid;
        bool stepup;
        bool asNeeded;
        int baFirst;
        bool result;
    };
    // With forms and basic both possible (0x30), the form wins unless the header-first setting is
    // on, and a pending step-up brings the form back even then. Basic alone needs no setting. A
    // certificate asked for as needed also counts as a form, so 0x24 gives no challenge.
    const Case cases[] = {
        {"basic alone", 0x20, 0x20, false, false, 0, true},
        {"forms and basic", 0x30, 0x30, false, false, 0, false},
        {"forms and basic, header first", 0x30, 0x30, false, false, 1, true},
        {"header first but step-up pending", 0x30, 0x30, true, false, 1, false},
        {"certificate as needed is a form", 0x24, 0x24, false, true, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        kxcfg.server_send_header_ba_first = c.baFirst;
        EXPECT_EQ(challenge_instead_of_form(c.challenge, c.valid, c.stepup, c.asNeeded), c.result);
    }
}

// Keeps one handle for the whole test and one request at a time, which the fixture owns.
class LoginRedirects : public ::testing::Test {
  protected:
    // The returned pointer is valid only until the next call, which destroys the previous request.
    // A null host leaves the Host header out. The URL is checked with EXPECT because ASSERT cannot
    // be used in a function that returns a value.
    HTTPRequest* request(const char* url, const char* host) {
        holder_ = std::make_unique<HTTPRequest>();
        EXPECT_EQ(holder_->url.buildUrl(url), 0u);
        if (host != nullptr) holder_->headers.put(HDR_HOST, host);
        return holder_.get();
    }
    // Releases what the calls left in the handle; the handle itself is a member and goes with the
    // fixture.
    void TearDown() override { hfreeall(&h_); }
    SettingsGuard guard_;
    h_s_t h_;
    std::unique_ptr<HTTPRequest> holder_;
};

TEST_F(LoginRedirects, OnlyLocalTargetsAreUsed) {
    kxcfg.fq_host_name = const_cast<char*>("proxy.internal");
    struct Case {
        const char* target;
        const char* host;
        bool local;
    };
    // Host names are compared without regard to case or port, so 8443 matches a Host with 443. A
    // leading slash is not enough: "//" and "/\" are refused because browsers read them as the
    // start of another host. In the row with "@", the real host is the part after it. Line breaks
    // are refused since they could start a new header, and so are an empty target and a path
    // without a leading slash.
    const Case cases[] = {
        {"/jct/page?a=1", "proxy.example", true},
        {"//evil.example/x", "proxy.example", false},
        {"/\\evil.example", "proxy.example", false},
        {"https://proxy.example:8443/jct", "proxy.example:443", true},
        {"HTTP://PROXY.example/jct", "proxy.example", true},
        {"https://evil.example/jct", "proxy.example", false},
        {"https://proxy.example@evil.example/", "proxy.example", false},
        {"https://proxy.internal/", nullptr, true},
        {"javascript:alert(1)", "proxy.example", false},
        {"jct/relative", "proxy.example", false},
        {"/a\r\nSet-Cookie: x=1", "proxy.example", false},
        {"", "proxy.example", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(redirect_target_is_local(&h_, request("/", c.host), c.target), c.local)
            << c.target;
    }
}

TEST_F(LoginRedirects, MacrosOfARedirectTemplate) {
    // The space shows that the name is URL-encoded when it is inserted: it comes out as al%20ice.
    h_.user_name = const_cast<char*>("al ice");
    struct Case {
        int kind;
        const char* target;
        const char* expanded;
    };
    // %HOSTNAME% drops the port, so proxy.example:8443 gives proxy.example. %URL% is fully
    // encoded, with / ? and = becoming %2F, %3F and %3D. A header that is absent gives "Unknown".
    // Text that is no macro stays as it is: in "/100%done%PROTOCOL%" the second percent sign is
    // not used up by "done" but opens %PROTOCOL%, which gives "/100%donehttp".
    const Case cases[] = {
        {TARV_CLIENT_SSL, "%PROTOCOL%://%HOSTNAME%/welcome?u=%USERNAME%",
         "https://proxy.example/welcome?u=al%20ice"},
        {TARV_CLIENT_TCP, "%PROTOCOL%://%HOSTNAME%/", "http://proxy.example/"},
        {TARV_CLIENT_TCP, "/x?r=%URL%", "/x?r=%2Fstart%3Fa%3D1"},
        {TARV_CLIENT_TCP, "/x?h=%HTTPHDR{x-team}%&n=%HTTPHDR{x-none}%", "/x?h=blue&n=Unknown"},
        {TARV_CLIENT_TCP, "/100%done%PROTOCOL%", "/100%donehttp"},
        {TARV_CLIENT_TCP, "/x?l=%AUTHNLEVEL%", "/x?l=unknown"},
        {TARV_CLIENT_TCP, "/50%", "/50%"},
    };
    for (const Case& c : cases) {
        h_.client_ident.kind = c.kind;
        // A new request for every case, so the x-team header is added again each time.
        HTTPRequest* r = request("/start?a=1", "proxy.example:8443");
        r->headers.put("x-team", "blue");
        std::string out;
        expand_redirect_macros(&h_, r, nullptr, c.target, &out);
        EXPECT_EQ(out, c.expanded) << c.target;
    }
}

}  // namespace
