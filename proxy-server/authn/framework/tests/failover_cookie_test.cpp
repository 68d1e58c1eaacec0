// The proxy's side of failover cookies over a real cutter, key file and
// policy store: issuing, renewing, logging in from a cookie and carrying
// the session identifier.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "authn/authn_cache.h"
#include "authn/authn_failover.h"
#include "authn/authn_refresh.h"
#include "authn/session_id.h"
#include "authn/session_resolution.h"
#include "authn/authn_type.h"
#include "credscache/KXCredsCacheEntry.h"
#include "dvweb/session/KXLocalCache.h"
#include "http/http_cookie.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/server/h_s_t.h"
#include "kvtest/authn_store.h"
#include "kvtest/token_key_file.h"
#include "runtime/kvweb_cfgif.h"
#include "server/config/kx_config.h"
#include "session_fakes.h"
#include "password_login.h"
#include "settings_guard.h"
#include "webcore/cdsso.h"
#include "webcore/dvwnbr.h"
#include "webcore/failover/dvw_failover.h"
#include "wwa_msgs.h"
#include "wyt_msgs.h"

namespace {

using kvtest::attribute;

// Fixture joining a policy store with one user, a local credentials cache and one HTTP client.
// Tests call cutter() before issuing or reading cookies, because SetUp leaves the failover handle
// without a configuration.
class FailoverCookies : public kvtest::AuthnStore {
  protected:
    void SetUp() override {
        // The base must run first, since this override replaces it and the store is needed by
        // addUser. The user is added before start().
        AuthnStore::SetUp();
        ASSERT_EQ(DVWNBRInit(0), 0u);
        addUser("dana", "dana-pw-1");
        start();
        ASSERT_EQ(kvtest::initTable({{"failover-password", KV_FOCOOKIE_MODULE}}), 0u);
        unsigned long st = 0;
        KXLocalCache::setup(&st);
        KXCacheEntry::setup(&st);
        KXCredsCacheEntry::setup(&st);
        kxcfg.failover_failover_cookie_name = const_cast<char*>("KV-ID");
        kxcfg.failover_auth.http = 1;
        kxcfg.session_tcp_session_cookie_name = const_cast<char*>("KV-H-session-id");
        kxcfg.session_standard_junction_replica_set = const_cast<char*>("default");
        connector_ = session_test::connector(1, 1, "127.0.0.1");
        // h_ keeps a bare pointer to the connector. connector_ is declared before h_ and so is
        // destroyed after it.
        h_.connector = connector_.get();
        h_.client_ident.client_address = "127.0.0.1";
        cache_.reset(session_test::make_local_cache(3600, 600));
        // The authentication code gets only a raw pointer; cache_ remains the owner.
        authn_cache_use(cache_.get(), false);
    }
    void TearDown() override {
        // The cache is detached before it is destroyed, otherwise the authentication code would be
        // left with a dangling pointer. The base TearDown comes last because SetUp built
        // everything else on top of it.
        authn_cache_use(nullptr, false);
        cache_.reset();
        dvw_release_failover_handle(&kxcfg.failover_handle);
        cdsso_keytab_remove_all();
        hfreeall(&h_);
        AuthnStore::TearDown();
    }

    // The cutter over a configuration with this update interval.
    void cutter(const std::string& update, bool withSessionId = false) {
        // A test may call this once per case, so the handle of the previous configuration is
        // released before a new one overwrites it.
        dvw_release_failover_handle(&kxcfg.failover_handle);
        const std::string path = dir_ + "/failover.conf";
        std::ofstream out(path);
        out << "[failover]\nfailover-cookies-keyfile = " << kvtest::writeTokenKeyFile(dir_ + "/fo.key")
            << "\nfailover-cookie-lifetime = 60\nenable-failover-cookie-for-domain = no\n"
            << "failover-update-cookie = " << update
            << "\nuse-utf8 = yes\nfailover-require-lifetime-timestamp-validation = yes\n"
            << "failover-require-activity-timestamp-validation = no\n"
            << "\n[failover-add-attributes]\nsession-lifetime-timestamp = add\nsession-activity-timestamp = add\n";
        // The first extra line has no stanza heading because it continues
        // [failover-add-attributes], the last stanza written above. Anything inserted between the
        // two writes under another heading would move it to the wrong stanza. The restore stanza
        // then asks for the identifier to be preserved on the way back.
        if (withSessionId) {
            out << "tagvalue_failover_dvweb_session_id = add\n"
                << "\n[failover-restore-attributes]\ntagvalue_failover_dvweb_session_id = preserve\n";
        }
        // Closing flushes the text to disk; the initialisation below opens the file by its path
        // and could otherwise read only part of it.
        out.close();
        // A failed ASSERT leaves only this helper, and the calling test carries on with its next
        // statement.
        ASSERT_EQ(dvw_initialize_failover_handle3(path.c_str(), kvweb_get_config_interface(), "failover", nullptr, 1,
                                                  "KV-ID", &kxcfg.failover_handle),
                  0u);
    }

    // Each call makes a new login, and the caller owns the result: it is either given to a cache
    // entry or deleted by the test.
    static azn_creds_h_t dana() { return authn_test::password_login("dana", "dana-pw-1"); }

    // Builds an entry outside the cache, created now and ending in 3600 seconds. The inactivity
    // value does not go into the entry: it is written to kxcfg, so it stays in force for later
    // calls until another one changes it.
    std::unique_ptr<KXCredsCacheEntry> session(int inactivity) {
        auto entry = std::make_unique<KXCredsCacheEntry>();
        // The entry takes over the credentials themselves, so nothing here deletes them.
        entry->setCredsNoCopy(dana());
        entry->setCreateTime(static_cast<long>(std::time(nullptr)));
        entry->setLifetimeTimeout(static_cast<long>(std::time(nullptr)) + 3600, false);
        kxcfg.session_inactive_timeout = inactivity;
        return entry;
    }

    // Logs in from the cookie: the principal, "" when nothing claimed.
    std::string loginFrom(const std::string& value, unsigned* first = nullptr) {
        HTTPRequest request;
        auto* cookie = new Cookie();
        cookie->name = "KV-ID";
        cookie->value = value.c_str();
        // The cookie object is handed to the request and not deleted here.
        request.cookies.put(cookie, byName);
        azn_creds_h_t creds = 0;
        // 99 and the status of 1 below are start values that no expected result uses, so an output
        // that was never written shows up as a failure.
        unsigned firstType = 99;
        long created = 0;
        long* lifetime = nullptr;
        unsigned long status = 1;
        const mechanism_claim_e claim = doFailoverCookieAuth(&h_, &request, AUTH_TYPE_FAILOVER | AUTH_TYPE_FORMS,
                                                             &firstType, &created, &lifetime, &creds, &status);
        // Holds for refused cookies too: an unusable value is a login not claimed, not an error.
        EXPECT_EQ(status, 0u);
        // The time is allocated by the callee and belongs to the caller. It is deleted whether or
        // not the login was claimed; deleting null does nothing.
        delete lifetime;
        if (first != nullptr) *first = firstType;
        // Credentials are read and deleted only after a claim.
        if (claim != MECH_CLAIM) return "";
        std::string who = attribute(creds, azn_cred_principal_name);
        azn_creds_delete(&creds);
        return who;
    }

    std::unique_ptr<session_test::TestConnector> connector_;
    std::unique_ptr<KXLocalCache> cache_;
    authn_test::SettingsGuard settings_;
    h_s_t h_;
};

TEST_F(FailoverCookies, AnIssuedCookieLogsTheUserInAgain) {
    cutter("-1");
    kxcfg.failover_reissue_missing_failover_cookie = 1;
    // An inactivity time-out of 0 is no time-out: the token must not lapse.
    for (const int inactivity : {600, 0}) {
        SCOPED_TRACE(inactivity);
        auto entry = session(inactivity);
        HTTPRequest request;
        unsigned long status = 1;
        // Cleared in each round so that a pointer found after the call can only come from this
        // call.
        h_.failover_cookie = nullptr;
        authn_failover_create(&h_, entry.get(), &request, &status);
        ASSERT_EQ(status, 0u);
        ASSERT_NE(h_.failover_cookie, nullptr);
        const std::string value = h_.failover_cookie;
        // The stored text must not begin with the cookie's name: rfind with position 0 tests the
        // start alone, and npos means no such prefix. That is why the value can go straight into
        // loginFrom().
        EXPECT_EQ(value.rfind("KV-ID=", 0), std::string::npos);
        ZUTF8String_7_0_0 cached;
        // The entry must remember exactly the text placed in h_, not a second token cut for the
        // same session.
        entry->getCachedFailoverCookieId(cached);
        EXPECT_EQ(std::string(cached.getChars()), value);
        unsigned first = 0;
        EXPECT_EQ(loginFrom(value, &first), "dana");
        // The type reported is the forms login behind the session, not the failover cookie that
        // brought the user back.
        EXPECT_EQ(first, AUTH_TYPE_FORMS);
    }
    EXPECT_EQ(loginFrom("garbage"), "");
    EXPECT_EQ(loginFrom(""), "");
}

// Each case issues a cookie, presents it on a second request and looks at whether the update call
// makes another. With "0" the same entry gets a new cookie at once, with "3600" the fresh one is
// still recent enough, and "-1" turns renewal off. The last two cases keep "0", so only the
// idle-time flag or the listener setting can prevent the renewal.
TEST_F(FailoverCookies, WhenACookieIsIssuedOrRenewed) {
    struct Case {
        const char* what;
        const char* update;
        bool forHttp;  // failover cookies on for the (HTTP) listener
        bool keepInactivity;
        bool renewed;
    };
    const Case cases[] = {
        {"renewal on every request", "0", true, false, true},
        {"within the update interval", "3600", true, false, false},
        {"no activity checking", "-1", true, false, false},
        {"a URL that keeps the idle time", "0", true, true, false},
        {"failover cookies only for HTTPS", "0", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cutter(c.update);
        auto entry = session(600);
        HTTPRequest first;
        unsigned long status = 1;
        h_.failover_cookie = nullptr;
        authn_failover_create(&h_, entry.get(), &first, &status);
        ASSERT_EQ(status, 0u);
        const std::string issued = h_.failover_cookie;

        // Changed only after the first cookie exists, so every case has one to present. HTTPS is
        // switched on throughout, which shows in the last case that its setting does not count for
        // an HTTP client.
        kxcfg.failover_auth.http = c.forHttp ? 1 : 0;
        kxcfg.failover_auth.https = 1;
        h_.flags = c.keepInactivity ? H_FLAG_KEEP_INACTIVITY : 0u;
        HTTPRequest next;
        auto* cookie = new Cookie();
        cookie->name = "KV-ID";
        cookie->value = issued.c_str();
        next.cookies.put(cookie, byName);
        // The issued text was copied above, so the pointer can be cleared; a non-null value
        // afterwards means a renewal.
        h_.failover_cookie = nullptr;
        authn_failover_update(&h_, entry.get(), &next, &status);
        EXPECT_EQ(status, 0u);
        EXPECT_EQ(h_.failover_cookie != nullptr, c.renewed);
        if (h_.failover_cookie != nullptr) {
            EXPECT_NE(std::string(h_.failover_cookie), issued);
        }
        // Put back so that the next case issues its cookie under the same conditions as the first.
        kxcfg.failover_auth.http = 1;
        h_.flags = 0;
    }
    unsigned long status = 0;
    // Without an entry the call must report an error status and not touch the null request.
    authn_failover_create(&h_, nullptr, nullptr, &status);
    EXPECT_EQ(status, QNFYT0200E);
}

// The identifier of "mine" travels in the credentials, and the browser's session cookie has to
// name the same session before a key is returned. Without that agreement the caller gets a status
// and no key.
TEST_F(FailoverCookies, TheSessionIdComesBackOnlyWhenTheBrowserAgrees) {
    cutter("-1", true);
    unsigned long st = 0;
    std::unique_ptr<KXCacheKey> mine(cache_->getNewKey("default", &st));
    mine->initKey(2, nullptr, 0, &st);
    std::unique_ptr<KXCacheKey> other(cache_->getNewKey("default", &st));
    other->initKey(2, nullptr, 0, &st);
    ZUTF8String_7_0_0 mineText, otherText;
    mine->getCookieFromKey(&mineText);
    other->getCookieFromKey(&otherText);

    azn_creds_h_t creds = dana();
    struct Case {
        const char* what;
        bool carried;
        // Points into mineText and otherText, which must stay alive and unchanged while the table
        // is in use.
        const char* browser;  // session cookie sent, null: none
        unsigned long status;
    };
    // The order matters. All cases share one set of credentials, and once an identifier has been
    // saved it stays there, so the case without one has to come first.
    const Case cases[] = {
        {"no identifier in the token", false, mineText.getChars(), QNFWA2406E},
        {"agrees", true, mineText.getChars(), 0},
        {"differs", true, otherText.getChars(), QNFWA2407E},
        {"no session cookie", true, nullptr, QNFWA1122W},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.carried) {
            authn_failover_save_session_id(mine.get(), creds, &st);
            ASSERT_EQ(st, 0u);
        }
        HTTPRequest request;
        if (c.browser != nullptr) {
            auto* cookie = new Cookie();
            cookie->name = "KV-H-session-id";
            cookie->value = c.browser;
            request.cookies.put(cookie, byName);
        }
        KXCacheKey* key = nullptr;
        unsigned long status = 1;
        authn_failover_extract_session_id(&h_, creds, &request, &key, &status);
        EXPECT_EQ(status, c.status);
        // A key comes back only with status 0. It is a new object owned by the caller, hence the
        // comparison by cookie text and the delete.
        EXPECT_EQ(key != nullptr, c.status == 0);
        if (key != nullptr) {
            ZUTF8String_7_0_0 text;
            key->getCookieFromKey(&text);
            EXPECT_EQ(std::string(text.getChars()), std::string(mineText.getChars()));
            delete key;
        }
    }
    azn_creds_delete(&creds);
}

// Follows the refresh mark through its whole life: refreshing the cached entry sets it to 1, the
// next request through session resolution issues a cookie, and the mark is then back at 0.
TEST_F(FailoverCookies, ARefreshedSessionGetsANewCookieOnItsNextRequest) {
    cutter("-1");
    authn_refresh_init();
    unsigned long st = 0;
    std::unique_ptr<KXCacheKey> key(cache_->getNewKey("default", &st));
    key->initKey(2, nullptr, 0, &st);
    key->setCacheIndex(1);
    auto* added = new KXCredsCacheEntry();
    added->setCredsNoCopy(dana());
    added->setAuthTypeUsed(AUTH_TYPE_FORMS);
    cache_->addEntry(key.get(), added, 0, &st);
    ASSERT_EQ(st, 0u);
    // The new entry is unlocked before the lookup below takes hold of it again.
    cache_->unlockEntry(added, nullptr, &st);

    KXCredsCacheEntry* entry = cache_entry_lookup(key.get(), KXCache::EXTEND_NONE, &st);
    ASSERT_NE(entry, nullptr);
    authn_refresh_cache_entry(entry, &st);
    ASSERT_EQ(st, 0u);
    EXPECT_EQ(entry->getRefreshFailover(), 1u);
    // Released here because getSessionAndCreds2 has to find and hold the same entry itself.
    cache_entry_release(entry, nullptr, &st);

    AuthState s;
    // The state gets its own copy, since free_session_id() releases it at the end while the
    // unique_ptr still owns the original.
    s.key = key->cloneKey();
    s.validSessTypes = SESS_TYPE_COOKIE;
    s.validAuthTypes = AUTH_TYPE_FORMS | AUTH_TYPE_FAILOVER;
    HTTPRequest request;
    ASSERT_EQ(request.url.buildUrl("/x"), 0u);
    HTTPResponse response{0};
    // The request carries no failover cookie and this pointer is null, so a cookie found
    // afterwards was made by this call alone.
    h_.failover_cookie = nullptr;
    unsigned long status = 1;
    getSessionAndCreds2(&h_, &request, &response, nullptr, &s, &status);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(s.proceed, 1u);
    ASSERT_NE(h_.failover_cookie, nullptr);
    EXPECT_EQ(loginFrom(h_.failover_cookie), "dana");
    ASSERT_NE(s.entry, nullptr);
    // Read while s still holds the entry; after the release below the pointer must not be used.
    EXPECT_EQ(s.entry->getRefreshFailover(), 0u);
    release_held_entry(&h_, &s, &st);
    free_session_id(&s.key);
    if (s.creds != 0) azn_creds_delete(&s.creds);
    authn_refresh_shutdown();
}

}  // namespace
