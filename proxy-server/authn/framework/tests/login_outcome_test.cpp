// What a forms login does to a session that already holds a user's
// credential (a step-up or a reauthentication), and what the request
// counts as "authenticated during this request" when a kept request is
// replayed after its login: real policy store, real local session cache.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "authn/authn_cache.h"
#include "authn/authn_creds.h"
#include "authn/authn_type.h"
#include "authn/road_authn.h"
#include "authn/session_id.h"
#include "authn/session_login.h"
#include "authn/session_resolution.h"
#include "credscache/KXCredsCacheEntry.h"
#include "credscache/KXJunctionSessionInfo.h"
#include "dvweb/session/KXLocalCacheKey.h"
#include "http/filters/ClientOutputInfo.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/server/h_s_t.h"
#include "kvtest/authn_store.h"
#include "server/config/kx_config.h"
#include "session_fakes.h"
#include "wad_msgs.h"
#include "wwa_msgs.h"

namespace {

using kvtest::attribute;
using session_test::connector;
using session_test::make_local_cache;
using session_test::TestConnector;

constexpr const char* kCookieName = "KV-H-session-id";

// Each test starts with aliceSession, which fills key_ and cookie_. formsLogin and sessionRequest
// then present cookie_ as a browser would, and held() looks the session up again through key_.
// Calling any of these before aliceSession would work on no session at all.
class LoginOutcome : public kvtest::AuthnStore {
  protected:
    void SetUp() override {
        AuthnStore::SetUp();
        addUser("alice", "alice-pw-1");
        addUser("bob", "bob-pw-1");
        start();
        ASSERT_EQ(kvtest::initTable({}), 0u);
        kx_config_reset();
        // sendCookie puts the same constant on its requests. If the two names differed, the
        // session cookie would not be recognised and the later logins would not reach alice's
        // session.
        kxcfg.session_tcp_session_cookie_name = strdup(kCookieName);
        kxcfg.session_ssl_session_cookie_name = strdup("KV-S-session-id");
        kxcfg.session_temp_session_cookie_name = strdup("KV-TEMP-session-id");
        kxcfg.session_standard_junction_replica_set = strdup("default");
        kxcfg.session_require_mpa = 1;
        // No form type of its own: the login is not read as a step-up
        // level's form, so the mechanisms stay those of the test.
        kxcfg.forms_default_login_form_type = strdup("pwd");
        cache_.reset(make_local_cache(3600, 600));
        ASSERT_NE(cache_, nullptr);
        // The cache is handed over as a raw pointer while cache_ keeps ownership, so TearDown
        // withdraws it with a null before destroying the cache.
        authn_cache_use(cache_.get(), false);
        KXLocalCacheKey::instanceKey_ = "";
        connector_ = connector(1, 1);
        capture_->clear();
    }
    // Also runs when SetUp stopped at a failed assertion, so h_ may still be null. The handle and
    // the key go first, while the cache is still in place.
    void TearDown() override {
        if (h_ != nullptr) hfreeall(h_.get());
        h_.reset();
        free_session_id(&key_);
        authn_cache_use(nullptr, false);
        cache_.reset();
        KXLocalCacheKey::instanceKey_ = "";
        kx_config_reset();
        AuthnStore::TearDown();
    }

    // Gives each request a handle with no state from the one before. hfreeall has to come before
    // the assignment, which destroys only the h_s_t object itself. The handle then stays until the
    // next call, so a test can still read what a finished request left in it.
    void freshHandle() {
        if (h_ != nullptr) hfreeall(h_.get());
        h_ = std::make_unique<h_s_t>();
        h_->connector = connector_.get();
        h_->client_ident.client_address = "192.0.2.7";
    }

    // A cookie session in which alice logged in by forms; `mark` prepares
    // the entry (step-up or reauthentication asked).
    void aliceSession(void (*mark)(KXCredsCacheEntry*)) {
        freshHandle();
        KXCredsCacheEntry* entry = nullptr;
        // The session is created before the login, so key_ and the entry exist when set_creds
        // stores the credential. key_ is simply overwritten here, so a caller that builds a second
        // session must free the first key itself.
        ASSERT_EQ(create_sess_and_cache_entry(h_.get(), SESS_TYPE_COOKIE, &key_, &entry), 0u);
        // Starts at 1, so the assertion after the login holds only if the call itself reports
        // success.
        unsigned long st = 1;
        azn_creds_h_t alice =
            get_user_pwd_cred(h_.get(), "alice", nullptr, "alice-pw-1", AUTH_TYPE_FORMS, 0, &st);
        ASSERT_EQ(st, 0u);
        HTTPRequest request;
        ASSERT_EQ(request.url.buildUrl("/jct/page"), 0u);
        // Stores alice's credential in the session. The handle it returns is the caller's to
        // delete, and the entry is passed by address, which is why it is checked again before use.
        azn_creds_h_t copy = set_creds(h_.get(), &request, key_, &entry, alice, "alice",
                                       AUTH_TYPE_FORMS, AUTH_TYPE_FORMS, 0, nullptr, 0, &st);
        ASSERT_EQ(st, 0u);
        if (copy != 0) azn_creds_delete(&copy);
        ASSERT_NE(entry, nullptr);
        // The mark is set after the credential is stored and while the entry is still held. The
        // session then looks like one that logged in normally and was asked for more afterwards.
        if (mark != nullptr) mark(entry);
        cache_entry_release(entry, nullptr, &st);
        ZUTF8String_7_0_0 cookie;
        key_->getCookieFromKey(&cookie);
        cookie_ = cookie.getChars();
    }

    // The cookie is allocated here and handed to the request's table; it is not deleted in this
    // method.
    void sendCookie(HTTPRequest* request) {
        auto* sent = new Cookie();
        sent->name = kCookieName;
        sent->value = cookie_.c_str();
        request->cookies.put(sent, byName);
    }

    // A forms login post on the session by `user`.
    void formsLogin(const char* user, const char* password) {
        freshHandle();
        HTTPRequest request;
        ASSERT_EQ(request.url.buildUrl("/qzrvlogin.form"), 0u);
        request.postArgs.put("username", user);
        request.postArgs.put("password", password);
        sendCookie(&request);
        HTTPResponse response(0);
        ClientOutputInfo info;
        AuthState s;
        // Only a cookie session and a forms login are allowed, so the outcome depends on the
        // cookie and the posted name and password alone.
        s.validSessTypes = SESS_TYPE_COOKIE;
        s.validAuthTypes = AUTH_TYPE_FORMS;
        unsigned long status = 0;
        // The status is not checked, because a refused login is an expected result here. Tests
        // judge by held(), logged() and requestUser_ instead.
        getSessionAndCreds2(h_.get(), &request, &response, &info, &s, &status);
        // What the request runs as can differ from what the cache keeps, so it is recorded
        // separately. An empty requestUser_ means the request ended without a credential.
        if (s.creds != 0) {
            requestUser_ = attribute(s.creds, azn_cred_principal_name);
            azn_creds_delete(&s.creds);
        } else {
            requestUser_.clear();
        }
        release_held_entry(h_.get(), &s, nullptr);
        if (s.key != nullptr) {
            // The session may have been given a new identifier.
            free_session_id(&key_);
            key_ = s.key;
            // The key now belongs to the fixture, which frees it later, so the state must not keep
            // pointing at it. The cookie text is rebuilt at once: a second login in the same test
            // has to send the current identifier, not the one from before.
            s.key = nullptr;
            ZUTF8String_7_0_0 cookie;
            key_->getCookieFromKey(&cookie);
            cookie_ = cookie.getChars();
        }
    }

    // A request of the session through the whole driver, in the replay pass
    // or not; its status.
    unsigned long sessionRequest(int replayPass, uint32_t authTypeBefore) {
        freshHandle();
        HTTPRequest request;
        EXPECT_EQ(request.url.buildUrl("/nowhere/doc"), 0u);
        sendCookie(&request);
        HTTPResponse response(0);
        ClientOutputInfo info;
        // Passed by address, so the driver works on a local copy and the caller's value stays as
        // it was.
        int again = replayPass;
        unsigned long status = 0;
        // Must follow freshHandle, since a new handle would lose the value. A test can plant a
        // marker here and see whether the request replaced it.
        h_->auth_type_this_request = authTypeBefore;
        authAndProcess(h_.get(), &request, &response, &info, &again, &status);
        return status;
    }

    // The session's user and marks as the cache holds them now.
    struct Held {
        std::string user;
        unsigned stepUp = 0;
        unsigned reauth = 0;
    };
    Held held() {
        Held out;
        unsigned long st = 0;
        KXCredsCacheEntry* entry = cache_entry_lookup(key_, KXCache::EXTEND_NONE, &st);
        // A missing session gives an empty user and both marks at 0, which looks like a finished
        // step-up. Tests therefore compare the user as well as the mark.
        if (entry == nullptr) return out;
        // The credential is only borrowed from the entry, so it is read before the release and not
        // deleted. An entry without one still reports its marks.
        if (entry->hasCreds())
            out.user = attribute(entry->getCredsNoCopy(), azn_cred_principal_name);
        out.stepUp = entry->getStepUp();
        out.reauth = entry->getReauthRequired();
        cache_entry_release(entry, nullptr, &st);
        return out;
    }

    // Looks at everything captured since the last clear, so a test clears the capture before the
    // step it wants to judge.
    bool logged(unsigned long code) {
        for (unsigned long c : capture_->codes()) {
            if (c == code) return true;
        }
        return false;
    }

    std::unique_ptr<KXLocalCache> cache_;
    std::unique_ptr<TestConnector> connector_;
    std::unique_ptr<h_s_t> h_;
    // Owned by the fixture and released with free_session_id. cookie_ is its text form, and the
    // two must change together.
    KXCacheKey* key_ = nullptr;
    std::string cookie_;
    std::string requestUser_;
};

void askStepUp(KXCredsCacheEntry* entry) {
    entry->setStepUp(1);
}
void askReauth(KXCredsCacheEntry* entry) {
    entry->setReauthRequired(1);
}

// With the check on, bob's correct password is still refused: QNFWA2101E is logged, alice stays in
// the session and the step-up mark stays 1. When alice logs in again there is no message and the
// mark drops to 0.
TEST_F(LoginOutcome, AStepUpLoginEndsOnlyWhenTheUserCheckRefuses) {
    kxcfg.step_up_verify_step_up_user = 1;
    struct Case {
        const char* label;
        const char* user;
        const char* password;
        bool refused;
        const char* heldUser;
        unsigned stepUpAfter;
    };
    const Case cases[] = {
        {"another user: refused, the first credential kept", "bob", "bob-pw-1", true, "alice", 1},
        {"the same user: the login is stored and the step-up ends", "alice", "alice-pw-1", false,
         "alice", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        capture_->clear();
        aliceSession(askStepUp);
        formsLogin(c.user, c.password);
        EXPECT_EQ(logged(QNFWA2101E), c.refused);
        const Held now = held();
        EXPECT_EQ(now.user, c.heldUser);
        EXPECT_EQ(now.stepUp, c.stepUpAfter);
        // The next pass writes a new key over key_, so this one is freed first. Each case needs
        // its own session because a login may end the step-up.
        free_session_id(&key_);
    }
}

// The same login by bob that is refused with the check on now replaces alice's credential and
// clears the mark.
TEST_F(LoginOutcome, AStepUpByAnotherUserGoesOnWhenTheCheckIsOff) {
    kxcfg.step_up_verify_step_up_user = 0;
    aliceSession(askStepUp);
    formsLogin("bob", "bob-pw-1");
    EXPECT_FALSE(logged(QNFWA2101E));
    const Held now = held();
    EXPECT_EQ(now.user, "bob");
    EXPECT_EQ(now.stepUp, 0u);
}

TEST_F(LoginOutcome, AReauthenticationUnderAnotherNameKeepsTheOldCredential) {
    aliceSession(askReauth);
    formsLogin("bob", "bob-pw-1");
    EXPECT_TRUE(logged(QNFWA1104I));
    EXPECT_EQ(held().user, "alice");
    // The request itself never runs as bob.
    EXPECT_NE(requestUser_, "bob");

    // Drops the message from bob's attempt, so the next check sees only alice's login. That login
    // runs on the same session, which still has to be waiting for it.
    capture_->clear();
    formsLogin("alice", "alice-pw-1");
    EXPECT_FALSE(logged(QNFWA1104I));
    const Held now = held();
    EXPECT_EQ(now.user, "alice");
    EXPECT_EQ(now.reauth, 0u);
}

TEST_F(LoginOutcome, AReplayedRequestCountsAsAuthenticatedByItsLogin) {
    kxcfg.http_authn_enabled = 1;
    struct Case {
        const char* label;
        int replayPass;
        uint32_t authType;
    };
    // Both cases plant 0x7777 first. The replay must replace it with the type of the session's
    // login and the plain request with 0, so a leftover value fails either way.
    const Case cases[] = {
        {"the kept request replayed after the login", 1, AUTH_TYPE_FORMS},
        {"a plain request of the session", 0, 0},
    };
    aliceSession(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        sessionRequest(c.replayPass, 0x7777);
        EXPECT_EQ(h_->auth_type_this_request, c.authType);
        // The name may be null, and a std::string must not be built from a null pointer.
        EXPECT_EQ(std::string(h_->user_name != nullptr ? h_->user_name : ""), "alice");
    }
}

TEST_F(LoginOutcome, ASessionWithTooManyRequestsInProgressIsRefused) {
    kxcfg.http_authn_enabled = 1;
    kxcfg.server_concurrent_session_threads_soft_limit = 1;
    kxcfg.server_concurrent_session_threads_hard_limit = 2;
    struct Case {
        int othersRunning;
        bool warned;   // over the soft limit, still served
        bool refused;  // over the hard limit: the error page instead
    };
    // The results fit a count of other requests strictly above the limit: with limits 1 and 2, one
    // other passes silently, two others (2 > 1) give the warning, and three (3 > 2) give the
    // refusal. A refused request logs only the refusal, not the warning too.
    const Case cases[] = {{0, false, false}, {1, false, false}, {2, true, false}, {3, false, true}};
    aliceSession(nullptr);
    unsigned long st = 0;
    KXCredsCacheEntry* entry = cache_entry_lookup(key_, KXCache::EXTEND_NONE, &st);
    ASSERT_NE(entry, nullptr);
    // This getter adds no reference, so only those taken explicitly in the loop are given back at
    // the end.
    KXJunctionSessionInfo* shared = entry->getJunctionSessInfoNoCount();
    ASSERT_NE(shared, nullptr);
    // The session stays in the cache, and its data with it, until the
    // test ends.
    cache_entry_release(entry, nullptr, &st);
    // Carries over from case to case: each one only tops up the references to its own number, 0,
    // 1, 2 and then 3. The cases must therefore stay in ascending order.
    int taken = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.othersRunning);
        // Other requests of the session at the back end hold its data.
        for (; taken < c.othersRunning; ++taken) ASSERT_EQ(shared->getReference(), 0u);
        capture_->clear();
        const unsigned long status = sessionRequest(0, 0);
        EXPECT_EQ(status == QNFAD0420E, c.refused);
        EXPECT_EQ(logged(QNFAD0420E), c.refused);
        EXPECT_EQ(logged(QNFAD0421W), c.warned);
        // A served request may leave its own reference in the handle. It is released here, or the
        // next case would count it as one more request running.
        if (h_->junction_session_info != nullptr) {
            KXJunctionSessionInfo::releaseReference(
                static_cast<KXJunctionSessionInfo*>(h_->junction_session_info));
            h_->junction_session_info = nullptr;
        }
    }
    for (int i = 0; i < taken; ++i) KXJunctionSessionInfo::releaseReference(shared);
}

}  // namespace
