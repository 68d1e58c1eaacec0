// A login stored in the session, and the answers to a missing or refused
// login, against a real local session cache.
#include "authn/session_login.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "authn/authn_sess.h"
#include "authn/authn_type.h"
#include "authn/last_url.h"
#include "authn/login_responses.h"
#include "authn/request_caching.h"
#include "authn/session_id.h"
#include "dvweb/BufferInStream.h"
#include "dvweb/session/ses_cache.h"
#include "dvweb/session/session_blocks.h"
#include "http/filters/ClientOutputInfo.h"
#include "http/http_header_table.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/server/tarv_client_ident.h"
#include "ias_msgs.h"
#include "session_test_support.h"
#include "wad_msgs.h"
#include "wns_msgs.h"
#include "wwa_msgs.h"

namespace {

using session_test::SessionFixture;

// key_ and entry_ are passed by address to the functions under test, which may fill, replace or
// clear them. Whatever they hold at the end is given back in TearDown, so a test that releases one
// itself must set it to null.
class SessionLogin : public SessionFixture {
  protected:
    void SetUp() override {
        SessionFixture::SetUp();
        ASSERT_EQ(request_.url.buildUrl("/jct/page?x=1"), 0u);
        // Drops what the set-up logged, so that later checks see the messages of the test alone.
        capture_->clear();
    }
    // The entry goes back before the key is freed and before the base fixture takes the cache
    // down. key_ may be null here, as several tests have already freed it or moved it away.
    void TearDown() override {
        if (entry_ != nullptr) {
            unsigned long st = 0;
            cache_entry_release(entry_, nullptr, &st);
        }
        free_session_id(&key_);
        SessionFixture::TearDown();
    }
    // The tests pass the result to set_creds, which puts it into the session entry. They delete
    // the copy that comes back and not this handle.
    azn_creds_h_t creds(std::initializer_list<std::pair<const char*, const char*>> attrs = {}) {
        azn_creds_h_t c = 0;
        EXPECT_EQ(azn_creds_create(&c), 0u);
        for (auto [name, value] : attrs) azn_creds_set_attr_value_string(c, 0, name, value);
        return c;
    }
    std::string attr(azn_creds_h_t c, const char* name) {
        azn_string_t value = nullptr;
        if (azn_creds_get_attr_value_string(c, 0, name, &value) != AZN_S_COMPLETE) return "<none>";
        std::string out = value;
        azn_release_string(&value);
        return out;
    }
    // A failed ASSERT leaves this helper but not the test that called it, so the caller runs on
    // with entry_ possibly null.
    void newSession() {
        ASSERT_EQ(create_sess_and_cache_entry(&h_, SESS_TYPE_COOKIE, &key_, &entry_), 0u);
        ASSERT_NE(entry_, nullptr);
    }

    HTTPRequest request_;
    HTTPResponse response_{0};
    ClientOutputInfo info_;
    KXCacheKey* key_ = nullptr;
    KXCredsCacheEntry* entry_ = nullptr;
};

TEST_F(SessionLogin, ANewSessionGetsItsCookieAndAnEntry) {
    newSession();
    ASSERT_NE(key_, nullptr);
    EXPECT_TRUE(sess_uses_cookies(key_));
    ASSERT_NE(h_.session_key_text, nullptr);
    ZUTF8String_7_0_0 cookie;
    key_->getCookieFromKey(&cookie);
    // The text set for the outgoing cookie must be the one the key itself produces, or the
    // client's next request would not find this session.
    EXPECT_STREQ(h_.session_key_text, cookie.getChars());
    // An entry already held is kept.
    KXCredsCacheEntry* held = entry_;
    // With an entry already held the call succeeds and makes no second one; otherwise the held
    // entry would be lost without a release.
    EXPECT_EQ(create_sess_and_cache_entry(&h_, SESS_TYPE_COOKIE, &key_, &entry_), 0u);
    EXPECT_EQ(entry_, held);
}

TEST_F(SessionLogin, TheCredentialGoesIntoTheEntryAndACopyToTheRequest) {
    newSession();
    struct Case {
        int prompt;
        unsigned autoDisplace;
    };
    // Without a prompt for displacement the entry is marked to displace sessions by itself; with
    // the prompt it is not.
    for (const Case c : {Case{0, 1}, Case{1, 0}}) {
        SCOPED_TRACE(c.prompt);
        kxcfg.session_prompt_for_displacement = c.prompt;
        // Both rows log in to the same entry, so the mark left by the first is taken off before
        // the second.
        entry_->setAutoDisplaceSessions(0);
        unsigned long st = 1;
        // Stays null, since this credential carries no lifetime attribute; the EAI test below
        // shows it being filled.
        long* lifetime = nullptr;
        azn_creds_h_t forRequest = set_creds(&h_, &request_, key_, &entry_, creds(), "alice",
                                             AUTH_TYPE_FORMS, AUTH_TYPE_FORMS, 0, &lifetime, 0x99, &st);
        EXPECT_EQ(st, 0u);
        ASSERT_NE(forRequest, 0u);
        // Two separate handles: the request's copy can be deleted below while the entry keeps its
        // own credential.
        EXPECT_NE(forRequest, entry_->getCredsNoCopy());
        EXPECT_EQ(attr(forRequest, "tagvalue_login_user_name"), "alice");
        EXPECT_EQ(entry_->getAuthTypeUsed(), AUTH_TYPE_FORMS);
        EXPECT_EQ(entry_->getOrigAuthType(), AUTH_TYPE_FORMS);
        // The 0x99 passed in is kept in the entry as its last status.
        EXPECT_EQ(entry_->getLastStatus(), 0x99u);
        EXPECT_EQ(entry_->getAutoDisplaceSessions(), c.autoDisplace);
        EXPECT_EQ(lifetime, nullptr);
        azn_creds_delete(&forRequest);
    }
}

TEST_F(SessionLogin, WithoutAnEntryOneIsMadeUnderTheKey) {
    newSession();
    // Kept aside because key_ is about to name another session; it is freed at the end of the
    // test.
    KXCacheKey* key = key_;
    unsigned long st = 0;
    cache_entry_release(entry_, nullptr, &st);
    // The null entry is what makes set_creds create one under key_. It comes back through the
    // pointer and is then held by the test.
    entry_ = nullptr;
    // A second key of its own: the first session stays as it was.
    key_ = nullptr;
    create_cookie_session(&h_, &key_, &st);
    ASSERT_EQ(st, 0u);
    azn_creds_h_t forRequest =
        set_creds(&h_, &request_, key_, &entry_, creds(), "bob", AUTH_TYPE_BASIC, AUTH_TYPE_BASIC, 0, nullptr, 0, &st);
    EXPECT_EQ(st, 0u);
    ASSERT_NE(entry_, nullptr);
    EXPECT_TRUE(entry_->hasCreds());
    azn_creds_delete(&forRequest);
    free_session_id(&key);
}

TEST_F(SessionLogin, EaiSessionTimesFromTheCredential) {
    struct Case {
        const char* lifetime;
        const char* idle;
        bool lifetimeSet;
        long seconds;
        bool badLifetime;
        bool badIdle;
    };
    // "3600" sets a lifetime. "36a0" is refused as a whole and logged, not read as 36. An empty
    // text counts as 0 seconds, so the session expires at the moment of login. The idle time is
    // handled alike: 120 is taken, -5 is refused and logged.
    const Case cases[] = {
        {"3600", nullptr, true, 3600, false, false},
        {"36a0", nullptr, false, 0, true, false},
        {"", nullptr, true, 0, false, false},
        {nullptr, "120", false, 0, false, false},
        {nullptr, "-5", false, 0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.lifetime ? c.lifetime : "-") + "/" + (c.idle ? c.idle : "-"));
        // A new session for each row, because times set on an entry would still be there for the
        // next one.
        newSession();
        capture_->clear();
        azn_creds_h_t eai = creds();
        if (c.lifetime) azn_creds_set_attr_value_string(eai, 0, "dv_eai_xattr_session_lifetime", c.lifetime);
        if (c.idle) azn_creds_set_attr_value_string(eai, 0, "dv_eai_xattr_session_inactive_timeout", c.idle);
        long* lifetime = nullptr;
        unsigned long st = 0;
        // The expiry is an absolute time computed inside the call, so it is checked against
        // readings from before and after. For 3600 it must lie from before + 3600 to after + 3600.
        const long before = static_cast<long>(std::time(nullptr));
        azn_creds_h_t forRequest =
            set_creds(&h_, &request_, key_, &entry_, eai, "eve", AUTH_TYPE_EAI, AUTH_TYPE_EAI, 0, &lifetime, 0, &st);
        // (time() reads the coarse clock, a tick behind the precise one at
        // most: the reading after the call is a precise one.)
        const long after = static_cast<long>(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
        EXPECT_EQ(st, 0u);
        bool custom = false;
        const long expiry = entry_->getLifetimeTimeout(&custom);
        EXPECT_EQ(lifetime != nullptr, c.lifetimeSet);
        if (c.lifetimeSet) {
            EXPECT_TRUE(custom);
            EXPECT_GE(expiry, before + c.seconds);
            EXPECT_LE(expiry, after + c.seconds);
            // What is handed back is the absolute expiry and not the number of seconds. It is
            // allocated for the caller, who deletes it below; in the rows without a lifetime it is
            // null and the delete does nothing.
            EXPECT_EQ(*lifetime, expiry);
        }
        // One row has a usable idle time, hence the fixed 120 below. Unlike the lifetime it is
        // stored as a duration.
        if (c.idle != nullptr && !c.badIdle) {
            bool idleCustom = false;
            EXPECT_EQ(entry_->getInactivityTimeout(&idleCustom), 120);
            EXPECT_TRUE(idleCustom);
        }
        // The two refusals have different messages, so a bad lifetime cannot pass for a bad idle
        // time.
        EXPECT_EQ(logged(QNFWA2092E), c.badLifetime) << allLogged();
        EXPECT_EQ(logged(QNFAD0410I), c.badIdle);
        delete lifetime;
        azn_creds_delete(&forRequest);
        unsigned long rst = 0;
        cache_entry_release(entry_, nullptr, &rst);
        entry_ = nullptr;
        free_session_id(&key_);
    }
}

TEST_F(SessionLogin, TheTlsSessionIdIsRecordedUnlessItKeysTheSession) {
    static unsigned char id[] = "QUJDREVGR0g=";
    struct Case {
        int kind;
        unsigned sessTypes;
        bool recorded;
    };
    // The identifier is recorded for a TLS client whose session is found by other means. If TLS
    // ids are among the session kinds, or the client came over TCP, the entry's field stays empty.
    const Case cases[] = {
        {TARV_CLIENT_SSL, SESS_TYPE_COOKIE, true},
        {TARV_CLIENT_SSL, SESS_TYPE_COOKIE | SESS_TYPE_SSL_ID, false},
        {TARV_CLIENT_TCP, SESS_TYPE_COOKIE, false},
    };
    for (const Case& c : cases) {
        // A fresh entry for each row, so that an identifier recorded earlier cannot be mistaken
        // for a new one.
        KXCredsCacheEntry entry;
        h_.client_ident.kind = static_cast<decltype(h_.client_ident.kind)>(c.kind);
        h_.ssl_session_id = id;
        h_.ssl_session_id_length = static_cast<int>(std::strlen(reinterpret_cast<char*>(id)));
        track_ssl_id(&h_, c.sessTypes, &entry);
        std::string held;
        entry.getSslId(held);
        EXPECT_EQ(held, c.recorded ? std::string("QUJDREVGR0g=") : std::string()) << c.kind << " " << c.sessTypes;
    }
}

TEST_F(SessionLogin, AMissingLoginIsAnsweredByMechanism) {
    kxcfg.ba_basic_auth_realm = strdup("Demo realm");
    struct Case {
        const char* label;
        unsigned valid;
        unsigned sessTypes;
        int keep;
        unsigned long statusAfter;
        uint32_t http;
        bool session;
        const char* challenge;
    };
    // Both answered rows open a session, but only the login page asks for the request to be kept.
    // The other two rows open none: an unusable session kind replaces the status, while a
    // mechanism that cannot prompt leaves it as it was passed in.
    const Case cases[] = {
        {"forms: login page, request kept", AUTH_TYPE_FORMS, SESS_TYPE_COOKIE, 1, 0, 200, true, nullptr},
        {"basic only: challenge, no page", AUTH_TYPE_BASIC, SESS_TYPE_COOKIE, 0, 0, 401, true,
         "Basic realm=\"Demo realm\""},
        {"no usable session kind", AUTH_TYPE_FORMS, SESS_TYPE_IP_ADDRESS, 0, QNFWA0320W, 0, false, nullptr},
        {"no mechanism that prompts", AUTH_TYPE_IP_ADDRESS, SESS_TYPE_COOKIE, 0, QNFWA1063E, 0, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Frees what was allocated on the handle, so the pointer to the cookie text is cleared
        // right after it.
        hfreeall(&h_);
        h_.session_key_text = nullptr;
        h_.flags = 0;
        response_.clear();
        // The reason for the prompt goes in and the outcome comes out through the same variable: 0
        // once an answer has been made, otherwise the status to report.
        unsigned long status = QNFWA1063E;
        const int keep = send_login_response(&h_, &request_, &response_, &info_, &key_, &entry_, c.sessTypes,
                                             c.valid, 0, &status);
        EXPECT_EQ(keep, c.keep);
        EXPECT_EQ(status, c.statusAfter);
        EXPECT_EQ(entry_ != nullptr, c.session);
        const char* challenge = response_.headers.get(HDR_WWW_AUTHENTICATE);
        // EXPECT_STREQ takes null on both sides, so a null challenge in the table requires that
        // the header is absent.
        EXPECT_STREQ(challenge, c.challenge);
        if (entry_ != nullptr && c.valid == AUTH_TYPE_FORMS) {
            ZUTF8String_7_0_0 last;
            entry_->getOrigUrl(last);
            EXPECT_STREQ(last.getChars(), "/jct/page?x=1");
        }
        if (entry_ != nullptr) {
            unsigned long st = 0;
            cache_entry_release(entry_, nullptr, &st);
            entry_ = nullptr;
        }
        free_session_id(&key_);
    }
}

// What real browsers and plain clients send: only a page the user went to
// is one.
TEST(PageRequest, ToldByFetchMetadataElseByIconPathAndAccept) {
    // A null field means that the header is not sent at all, which is not the same as an empty
    // header.
    struct Case {
        const char* label;
        const char* path;
        const char* dest;
        const char* mode;
        const char* accept;
        bool page;
    };
    const char* navigate =
        "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,*/*;q=0.8";
    const char* image = "image/avif,image/webp,image/apng,image/svg+xml,image/*,*/*;q=0.8";
    const Case cases[] = {
        {"browser going to a page", "/jct/page", "document", "navigate", navigate, true},
        {"browser's icon", "/favicon.ico", "image", "no-cors", image, false},
        {"image under a junction", "/jct/logo.png", "image", "no-cors", image, false},
        {"script's fetch", "/jct/data", "empty", "cors", "*/*", false},
        {"frame", "/jct/frame.html", "iframe", "navigate", navigate, false},
        {"icon the user typed", "/favicon.ico", "document", "navigate", navigate, true},
        {"navigation by mode alone", "/jct/page", nullptr, "navigate", "*/*", true},
        {"fetch by mode alone", "/jct/page", nullptr, "no-cors", navigate, false},
        {"icon of an older browser", "/FAVICON.ICO", nullptr, nullptr, "*/*", false},
        {"icon under a junction", "/jct/favicon.ico", nullptr, nullptr, nullptr, false},
        {"plain client", "/jct/page", nullptr, nullptr, "*/*", true},
        {"no accept header", "/jct/page", nullptr, nullptr, nullptr, true},
        {"html in any case", "/jct/page", nullptr, nullptr, "TEXT/HTML", true},
        {"image without metadata", "/jct/logo.png", nullptr, nullptr, image, false},
        {"script's data request", "/jct/data", nullptr, nullptr, "application/json, text/plain, */*", false},
        {"style sheet", "/jct/site.css", nullptr, nullptr, "text/css,*/*;q=0.1", false},
        {"html refused", "/jct/page", nullptr, nullptr, "text/html;q=0, image/png", false},
        {"only a refused other type beside any", "/jct/page", nullptr, nullptr, "*/*, image/png;q=0", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        HTTPRequest request;
        ASSERT_EQ(request.url.buildUrl(c.path), 0u);
        if (c.dest != nullptr) request.headers.put("sec-fetch-dest", c.dest);
        if (c.mode != nullptr) request.headers.put("sec-fetch-mode", c.mode);
        if (c.accept != nullptr) request.headers.put("accept", c.accept);
        EXPECT_EQ(is_page_request(&request), c.page);
    }
}

// The browser asks for its icon while it shows the login page: the page the
// user asked for stays the one to return to, and stays the request kept for
// replay; the next page the user goes to takes its place.
TEST_F(SessionLogin, AnIconAskedForBesideTheLoginPageLeavesTheReturnUrl) {
    // key_ and entry_ carry over from call to call, so the requests below belong to one session,
    // as they would in a browser.
    auto ask = [&](const char* path, const char* dest, const char* accept, const char* expectLast) {
        SCOPED_TRACE(path);
        HTTPRequest request;
        EXPECT_EQ(request.url.buildUrl(path), 0u);
        request.headers.put("sec-fetch-dest", dest);
        request.headers.put("accept", accept);
        response_.clear();
        unsigned long status = QNFWA1063E;
        const int keep = send_login_response(&h_, &request, &response_, &info_, &key_, &entry_, SESS_TYPE_COOKIE,
                                             AUTH_TYPE_FORMS, 0, &status);
        EXPECT_EQ(status, 0u);
        EXPECT_NE(entry_, nullptr);
        // A plain return, because gtest's ASSERT macros cannot be used in a function that returns
        // a value.
        if (entry_ == nullptr) return -1;
        ZUTF8String_7_0_0 last;
        entry_->getOrigUrl(last);
        EXPECT_STREQ(last.getChars(), expectLast);
        return keep;
    };
    const char* html = "text/html,*/*;q=0.8";
    // The first page is remembered and kept (1). The icon gets an answer too, but is not kept (0)
    // and leaves the URL alone. The next page replaces the URL and is kept again.
    EXPECT_EQ(ask("/jct/page?x=1", "document", html, "/jct/page?x=1"), 1);
    EXPECT_EQ(ask("/favicon.ico", "image", "image/*,*/*;q=0.8", "/jct/page?x=1"), 0);
    EXPECT_EQ(ask("/jct/next", "document", html, "/jct/next"), 1);
}

TEST_F(SessionLogin, ARefusedFormLoginRemembersTheNameAndAsksAgain) {
    newSession();
    handle_auth_errors(&h_, &request_, &response_, &info_, &key_, &entry_, AUTH_TYPE_FORMS, AUTH_TYPE_FORMS,
                       "alice", QNFIA0200E);
    // The session goes on after the refusal, so the name can be found again at the next attempt.
    ASSERT_NE(entry_, nullptr);
    ZUTF8String_7_0_0 name;
    entry_->getLastUserName(name);
    EXPECT_STREQ(name.getChars(), "alice");
    // The page was shown: its status is not kept for the next prompt.
    EXPECT_EQ(entry_->getLastStatus(), 0u);
}

TEST_F(SessionLogin, OverTheSessionLimitWithoutPromptTheNewSessionEnds) {
    newSession();
    ZUTF8String_7_0_0 old;
    key_->getCookieFromKey(&old);
    // Copied before the call, which ends this session and may replace key_.
    const std::string oldCookie = old.getChars();
    // This setting decides the outcome: with no prompt there is no page on which the user could
    // choose, so the session is ended.
    kxcfg.session_prompt_for_displacement = 0;
    handle_auth_errors(&h_, &request_, &response_, &info_, &key_, &entry_, AUTH_TYPE_FORMS, AUTH_TYPE_FORMS,
                       "alice", QNFNS1055E);
    EXPECT_EQ(entry_, nullptr);
    ASSERT_NE(h_.session_key_text, nullptr);
    // The client must be sent a different value, or it would go on presenting the cookie of the
    // ended session.
    EXPECT_NE(std::string(h_.session_key_text), oldCookie);
}

// A login page shown to a client without a session opens one that keeps
// the request to return to; most such clients never come back (a browser
// closed, a script that logs out and asks again). Such a session holds no
// credential of its own, its long-lived state lives in the session blocks,
// and its time-out leaves nothing behind.
long g_sessionNow = 1'700'000'000;
// Reads a global that the test moves forward, so a time-out can pass without waiting. The cache
// takes a plain function pointer, which leaves no room for an object.
time_t sessionClock() {
    return static_cast<time_t>(g_sessionNow);
}

class LoginPageSessions : public SessionLogin {
  protected:
    // The clock is set before the base set-up, so that whatever starts there already runs on it.
    // TearDown goes the other way round: the clock is taken away last.
    void SetUp() override {
        ses_cache_set_clock(sessionClock);
        SessionLogin::SetUp();
    }
    void TearDown() override {
        SessionLogin::TearDown();
        ses_cache_set_clock(nullptr);
    }
    // Sessions are spread over partitions, so the count is the sum of all of them and does not
    // depend on where a key falls.
    unsigned long sessions() {
        unsigned long n = 0;
        for (int i = 0; i < cache_->partitions().getCount(); ++i)
            n += ses_cache_entry_count(cache_->partitions().getCore(i));
        return n;
    }
};

TEST_F(LoginPageSessions, HoldNoCredentialAndTheirTimeOutLeavesTheCountsWhereTheyWere) {
    constexpr unsigned long kSessions = 200;
    // The size limit for kept requests, set well above that of the small request used here.
    kxcfg.server_request_max_cache = 8192;
    // As the road gives every request: a body, empty for a GET.
    request_.setMessageBody(new BufferInStream(static_cast<char*>(std::calloc(1, 1)), 0, true), true);
    // Starting counts are taken because other sessions and blocks may exist already; everything
    // below is checked as a difference from them.
    const unsigned long sessionsBefore = sessions();
    const session_blocks::Counts before = session_blocks::counts();
    std::vector<KXCacheKey*> keys;
    for (unsigned long i = 0; i < kSessions; ++i) {
        hfreeall(&h_);
        h_.session_key_text = nullptr;
        response_.clear();
        unsigned long status = QNFWA1063E;
        const int keep = send_login_response(&h_, &request_, &response_, &info_, &key_, &entry_, SESS_TYPE_COOKIE,
                                             AUTH_TYPE_FORMS, 0, &status);
        ASSERT_EQ(keep, 1);
        ASSERT_NE(entry_, nullptr);
        // send_login_response says by its result that the request should be kept, but this call is
        // what stores it in the entry.
        set_req_data(&h_, entry_, &request_, 0);
        EXPECT_FALSE(entry_->hasCreds());
        EXPECT_TRUE(entry_->hasReqCacheRequest());
        unsigned long st = 0;
        cache_entry_release(entry_, nullptr, &st);
        entry_ = nullptr;
        keys.push_back(key_);
        // The key now belongs to the vector. With key_ and entry_ both null the next round opens a
        // new session instead of going on with this one.
        key_ = nullptr;
    }
    EXPECT_EQ(sessions(), sessionsBefore + kSessions);
    // Each: its entry, the cache's record of it with its copy of the key,
    // and the kept request.
    EXPECT_EQ(session_blocks::counts().blocks, before.blocks + 4 * kSessions);

    // The inactivity time-out, and the half period by which the cache's
    // clock runs ahead between its passes.
    g_sessionNow += 600 + ses_cache_timeout_period(cache_->partitions().getCore(0));
    // Taken by reference, so that freeing clears the element in the vector. EXTEND_NONE keeps the
    // look-up itself from prolonging a session that should have run out.
    for (KXCacheKey*& key : keys) {
        unsigned long st = 0;
        EXPECT_EQ(cache_entry_lookup(key, KXCache::EXTEND_NONE, &st), nullptr);
        free_session_id(&key);
    }
    EXPECT_EQ(sessions(), sessionsBefore);
    const session_blocks::Counts after = session_blocks::counts();
    // Blocks must return to the exact starting number: one left behind per session would show up
    // here as 200.
    EXPECT_EQ(after.blocks, before.blocks);
    // The chunks go back but one of each class.
    EXPECT_LE(after.chunks, before.chunks + 4);
}

}  // namespace
