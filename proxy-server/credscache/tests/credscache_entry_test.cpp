// The session entry: which setters mark their item for the session server,
// time-outs, the credential's consequences (session index, user names,
// group tests, re-authentication), the concurrent-session policy and the
// end of a session.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "authn/authn_cache.h"
#include "kvtest/replica_set_cache.h"
#include "kvtest/scoped_env.h"
#include "authn/authn_groups.h"
#include "credscache_test_support.h"
#include "http/server/KxHTTPCallMgr.h"
#include "http/server/KxNullConnector.h"
#include "http/server/KxWorker.h"
#include "http/server/h_s_t.h"
#include "junctions/jct_seams.h"
#include "server/logging/request_audit_log.h"
#include "ssl/sid_cache.h"
#include "tlk/tlk.h"
#include "wns_msgs.h"
#include "wwa_msgs.h"
#include "wyt_msgs.h"

// What the TLS session-id cache stand-in was last asked to remove.

namespace {

using credscache_test::EntryTest;

// Drives a session entry through its setters, its credential and its deletion, and reads the
// outcome from the entry's item table, the captured message codes, the audit file and the TLS
// session-id cache. The tests set fields of the global kxcfg first and build their entries
// afterwards, so an entry is created under the configuration being tested. The change mark on an
// item is the main observable: tests clear it, make one call and look again. The sign-off tests go
// beyond the entry: the manager runs record_sign_off on a worker pool, and the results return to
// the test through one shared, mutex-guarded record.
class Entry : public EntryTest {
  protected:
    void SetUp() override {
        EntryTest::SetUp();
        addUser("alice");
        addUser("bob");
        // bob is put into su-admins and alice is left out, which gives the group tests one user
        // for each answer.
        ASSERT_EQ(ctl({"group", "member", "su-admins", "bob"}), 0);
        start();
    }
    // The item registered under a key of the entry.
    static KXSessionData* item(KXCredsCacheEntry* e, unsigned key) {
        // Looks in the entry's own table, so a test can clear or read the mark of a single item
        // and leave the others alone.
        return e->getSessionDataTable()->getItemForKey(key);
    }
};

// Runs each setter on a fresh entry, once with the value already held and once with another, and
// compares the two marks with the rule of the case. For example, setMpaType(0) on a new entry
// leaves the mark clear, while setMpaType(3) sets it.
TEST_F(Entry, SettersMarkTheirItemsByTheirRule) {
    kxcfg.session_replicate_transient_session_state = 1;  // transient items exist
    // DIFFERS marks only when the new value is not the one held; ALWAYS marks even on a repeat;
    // WITH_CRED marks a changed value only if the entry has a credential; NEVER leaves the mark
    // alone, whatever the value.
    enum Rule { DIFFERS, ALWAYS, WITH_CRED, NEVER };
    struct Case {
        const char* name;
        // This is the address of the key, not its number: it is read when the case runs, so a key
        // that gets its value after the table was built is still found.
        unsigned* key;  // null: a local value without item
        Rule rule;
        // For most cases this relies on the starting state of a new entry, such as 0 or an empty
        // text. A changed default would make the call a real change and break the DIFFERS cases.
        std::function<void(KXCredsCacheEntry*)> setSame;   // the value it has
        std::function<void(KXCredsCacheEntry*)> setOther;  // another value
    };
    using E = KXCredsCacheEntry;
    // The customInactivity case keeps the time at 0 and changes only the flag, because its item
    // holds the flag and not the time. Where both columns hold the same call, the value plays no
    // part in the rule. The take functions hand their object to the caller, so the lambdas delete
    // it; deleting null does nothing.
    const std::vector<Case> cases = {
        {"authTypeUsed", &E::authTypeUsedKey_, DIFFERS, [](E* e) { e->setAuthTypeUsed(0); },
         [](E* e) { e->setAuthTypeUsed(0x10); }},
        {"mpaType", &E::mpaTypeKey_, DIFFERS, [](E* e) { e->setMpaType(0); },
         [](E* e) { e->setMpaType(3); }},
        {"stepUpLevel", &E::stepUpLevelKey_, DIFFERS, [](E* e) { e->setStepUpLevel(0); },
         [](E* e) { e->setStepUpLevel(2); }},
        {"lastStatus", &E::lastStatusKey_, DIFFERS, [](E* e) { e->setLastStatus(0); },
         [](E* e) { e->setLastStatus(0x38cf0096); }},
        {"isInactive", &E::isInactiveKey_, DIFFERS, [](E* e) { e->setIsInactive(0); },
         [](E* e) { e->setIsInactive(1); }},
        {"lastAccessTime", &E::lastAccessTimeKey_, DIFFERS,
         [](E* e) { e->setLastAccessTime(static_cast<long>(e->getLastAccessTime())); },
         [](E* e) { e->setLastAccessTime(12); }},
        {"isReprocessing", &E::isReprocessingKey_, ALWAYS, [](E* e) { e->setIsReprocessing(0); },
         [](E* e) { e->setIsReprocessing(1); }},
        {"origSessionKey", &E::origSessionKey_Key_, ALWAYS, [](E* e) { e->setOrigSessionKey(""); },
         [](E* e) { e->setOrigSessionKey("k"); }},
        {"lifetimeExtended", &E::lifetimeExtendedKey_, WITH_CRED,
         [](E* e) { e->setLifetimeExtended(0); }, [](E* e) { e->setLifetimeExtended(1); }},
        {"lifetimeTimeout", &E::lifetimeTimeoutKey_, WITH_CRED,
         [](E* e) { e->setLifetimeTimeout(0, false); },
         [](E* e) { e->setLifetimeTimeout(99, false); }},
        {"customInactivity", &E::customInactivityTimeoutKey_, WITH_CRED,
         [](E* e) { e->setInactivityTimeout(0, false); },
         [](E* e) { e->setInactivityTimeout(0, true); }},
        {"createTime", &E::createTimeKey_, NEVER,
         [](E* e) { e->setCreateTime(e->getCreateTime()); }, [](E* e) { e->setCreateTime(5); }},
        {"sessIndex", &E::sessIndexKey_, NEVER, [](E* e) { e->setSessIndex(""); },
         [](E* e) { e->setSessIndex("x"); }},
        {"origUrl", &E::origUrlKey_, DIFFERS, [](E* e) { e->setOrigUrl("/same"); },
         [](E* e) { e->setOrigUrl("/other"); }},
        {"adiUrl null when none", &E::adiUrlKey_, ALWAYS, [](E* e) { e->setAdiUrl(nullptr); },
         [](E* e) { e->setAdiUrl(nullptr); }},
        {"lastUserName", &E::lastUserNameKey_, DIFFERS, [](E* e) { e->setLastUserName(""); },
         [](E* e) { e->setLastUserName("carol"); }},
        {"reqCacheRequest", &E::reqCacheRequestKey_, ALWAYS,
         [](E* e) { e->setReqCacheRequestNoCopy(nullptr); },
         [](E* e) { e->setReqCacheRequestNoCopy(nullptr); }},
        {"takeReqCacheBody", &E::reqCacheBodyKey_, ALWAYS,
         [](E* e) { delete e->takeReqCacheBody(); }, [](E* e) { delete e->takeReqCacheBody(); }},
        {"takeReqCacheRequest", &E::reqCacheRequestKey_, NEVER,
         [](E* e) { delete e->takeReqCacheRequest(); },
         [](E* e) { delete e->takeReqCacheRequest(); }},
    };
    // Both rounds are needed to tell WITH_CRED from DIFFERS; the other rules must give the same
    // result with and without a credential.
    for (bool withCred : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (withCred ? " with credential" : " without"));
            KXCredsCacheEntry* e = newEntry();
            // The address has to be stored once beforehand, otherwise setSame would itself be a
            // change.
            if (std::string(c.name) == "origUrl") e->setOrigUrl("/same");
            if (withCred) e->setCredsNoCopy(credsFor("alice"));
            KXSessionData* it = item(e, *c.key);
            ASSERT_NE(it, nullptr);
            // Creating the entry and logging in can mark items as well. Clearing the mark here
            // ties whatever is seen next to the setter alone.
            it->setHasChanged(0);
            c.setSame(e);
            const bool sameMarks = it->hasChanged() != 0;
            // Without this second clearing, a mark left by setSame would be counted for setOther.
            it->setHasChanged(0);
            c.setOther(e);
            const bool otherMarks = it->hasChanged() != 0;
            switch (c.rule) {
                case DIFFERS:
                    EXPECT_FALSE(sameMarks);
                    EXPECT_TRUE(otherMarks);
                    break;
                case ALWAYS:
                    EXPECT_TRUE(sameMarks);
                    EXPECT_TRUE(otherMarks);
                    break;
                case WITH_CRED:
                    EXPECT_FALSE(sameMarks);
                    // setLifetimeTimeout(99, false), for instance, must leave the mark clear in
                    // the round without a credential and set it in the round with one.
                    EXPECT_EQ(otherMarks, withCred);
                    break;
                case NEVER:
                    EXPECT_FALSE(sameMarks);
                    EXPECT_FALSE(otherMarks);
                    break;
            }
        }
    }
}

// Checks the starting times of an entry and the choice between the configured inactivity time-out
// and one set on the entry.
TEST_F(Entry, ANewEntryAndItsTimeouts) {
    kxcfg.session_inactive_timeout = 600;
    // The creation time cannot be known exactly, so it is bracketed by one reading before and one
    // after the entry is made.
    const long before = std::time(nullptr);
    KXCredsCacheEntry* e = newEntry();
    // (time() reads the coarse clock, a tick behind the precise one at
    // most: the reading after is a precise one.)
    const long after = static_cast<long>(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
    EXPECT_GE(e->getCreateTime(), before);
    EXPECT_LE(e->getCreateTime(), after);
    EXPECT_EQ(static_cast<long>(e->getLastAccessTime()), e->getCreateTime());
    EXPECT_EQ(e->getMaxSessionPolicy(), 0) << "no credential";
    // Starts as true so that the false expected below proves the getter wrote the flag.
    bool custom = true;
    EXPECT_EQ(e->getInactivityTimeout(&custom), 600);
    EXPECT_FALSE(custom);
    EXPECT_EQ(e->getLifetimeTimeout(&custom), 0);
    // The entry's own 30 now wins over the configured 600, and the flag reports that the value is
    // a custom one.
    e->setInactivityTimeout(30, true);
    EXPECT_EQ(e->getInactivityTimeout(&custom), 30);
    EXPECT_TRUE(custom);
    EXPECT_FALSE(e->hasChanged()) << "time-outs without credential mark nothing";
    // The owner comes from the credential, so an entry that has none gives an empty text.
    ZUTF8String_7_0_0 owner;
    e->getSessOwner(&owner);
    EXPECT_TRUE(owner.isEmpty());
}

// The index is taken from the credential if it has one, else from the entry, else newly made.
// Whichever source wins, the entry and the credential must end up with the same text.
TEST_F(Entry, TheSessionIndex) {
    struct Case {
        const char* name;
        const char* credIndex;   // attribute on the credential, or null
        const char* entryIndex;  // the entry's index before, or null
        bool fresh;              // a new UUID text expected
    };
    const Case cases[] = {
        {"from the credential", "cred-index-1", "entry-index", false},
        {"the entry's own", nullptr, "entry-index", false},
        {"a new one", nullptr, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KXCredsCacheEntry* e = newEntry();
        // Set before the login, so that the first case has two candidates and shows that the
        // credential's index replaces the entry's.
        if (c.entryIndex != nullptr) e->setSessIndex(c.entryIndex);
        std::vector<std::pair<std::string, std::string>> extra;
        if (c.credIndex != nullptr) extra.emplace_back("tagvalue_session_index", c.credIndex);
        e->setCredsNoCopy(credsFor("alice", extra));
        ZUTF8String_7_0_0 index;
        e->getSessIndex(index);
        const std::string onCred =
            credscache_test::attribute(e->getCredsNoCopy(), "tagvalue_session_index");
        // In the last two cases the credential came without an index, so equality here means the
        // entry wrote its own onto it.
        EXPECT_EQ(onCred, std::string(index.view()));
        if (c.fresh) {
            // An assertion and not an expectation, because the checks below index into the text. A
            // UUID text has 32 hex digits and 4 hyphens, 36 characters; the fourth group begins at
            // 8+1+4+1+4+1 = 19.
            ASSERT_EQ(index.view().size(), 36u) << index.view();
            EXPECT_EQ(index.view()[8], '-');
            // Byte 8 carries the standard variant (the first digit of the
            // fourth group is 8 to b).
            EXPECT_NE(std::string("89ab").find(index.view()[19]), std::string::npos);
            // A generated index has to reach the session server, so its item is marked even though
            // setSessIndex itself never marks it.
            EXPECT_TRUE(item(e, KXCredsCacheEntry::sessIndexKey_)->hasChanged());
        } else {
            EXPECT_EQ(index.view(), c.credIndex != nullptr ? c.credIndex : c.entryIndex);
        }
    }
}

// The first login keeps the jar and the junction data; a second one replaces both if the options
// say so. A request that already holds them must be able to go on using the old ones.
TEST_F(Entry, ASecondLoginReplacesJunctionDataAndJarByTheOptions) {
    for (int clear : {1, 0}) {
        SCOPED_TRACE(clear);
        // Both options take the same value in each round, so the jar and the junction data are
        // expected to behave alike.
        kxcfg.server_clear_cached_sso_tokens_on_reauth = clear;
        kxcfg.server_clear_cookie_jar_on_reauth = clear;
        KXCredsCacheEntry* e = newEntry();
        // Plain pointers, kept only to compare identity later; they hold no count.
        KXCookieJar* firstJar = e->getCookieJar();
        KXJunctionSessionInfo* firstInfo = e->getJunctionSessInfoNoCount();
        // A request keeps both across the re-login.
        KXCookieJar::Reference requestJar;
        KXJunctionSessionInfo::Reference requestInfo;
        // The counted reference also keeps the old jar allocated, so a replacement cannot land at
        // the same address and make the pointer comparison below misleading.
        ASSERT_EQ(e->getCookieJar(requestJar), 0u);
        ASSERT_EQ(e->getJunctionSessInfo(requestInfo), 0u);
        e->setCredsNoCopy(credsFor("alice"));
        EXPECT_EQ(e->getCookieJar(), firstJar) << "a first login replaces nothing";
        e->setCredsNoCopy(credsFor("bob"));
        EXPECT_EQ(e->getCookieJar() != firstJar, clear == 1);
        EXPECT_EQ(e->getJunctionSessInfoNoCount() != firstInfo, clear == 1);
        // Two holders, the entry and the request, give a count of 2. When the entry lets go of the
        // old object, only the request's 1 is left.
        EXPECT_EQ(requestJar.get()->referenceCount(), clear == 1 ? 1 : 2);
        EXPECT_EQ(requestInfo.get()->referenceCount(), clear == 1 ? 1 : 2);
        // The jar that is the entry's now is the one its stored form holds.
        Cookie cookie;
        cookie.name = "c";
        cookie.value = "v";
        e->getCookieJar()->manageCookie(nullptr, &cookie);
        EXPECT_TRUE(item(e, KXCookieJar::_qlvManagedCookiesKey)->hasChanged());
    }
}

// The login name attribute takes precedence over the authorization name for both the login name
// and the last user name. The credential stops being usable on an expired password or on too many
// sessions, each tested by itself.
TEST_F(Entry, UserNamesGroupTestsAndUsability) {
    KXCredsCacheEntry* e = newEntry();
    e->setCredsNoCopy(credsFor("alice", {{"tagvalue_login_user_name", "Alice@Login"}}));
    ZUTF8String_7_0_0 name;
    e->getAznUserName(name);
    EXPECT_EQ(name.view(), "alice");
    e->getLoginUserName(name);
    EXPECT_EQ(name.view(), "Alice@Login");
    e->getLastUserName(name);
    EXPECT_EQ(name.view(), "Alice@Login");
    EXPECT_EQ(e->getIsSuAdmin(), 0u);
    EXPECT_TRUE(e->canUseCred());
    e->setLastStatus(KXCredsCacheEntry::kPasswordExpired);
    EXPECT_FALSE(e->canUseCred()) << "password expired";
    // The status goes back to 0 first, so the next refusal can only come from the session count.
    e->setLastStatus(0);
    e->setTooManySessions(1);
    EXPECT_FALSE(e->canUseCred());

    // A member is asked once per credential; a non-member on every call.
    KXCredsCacheEntry* admin = newEntry();
    admin->setCredsNoCopy(credsFor("bob"));
    // The counter runs on across the whole program, so only the difference to a reading taken just
    // before means anything.
    int asked = is_group_member_questions();
    EXPECT_EQ(admin->getIsSuAdmin(), 1u);
    EXPECT_EQ(admin->getIsSuAdmin(), 1u);
    EXPECT_EQ(is_group_member_questions(), asked + 1);
    // alice was already asked about once above, yet both calls here must ask again: a negative
    // answer is not remembered.
    asked = is_group_member_questions();
    EXPECT_EQ(e->getIsSuAdmin(), 0u);
    EXPECT_EQ(e->getIsSuAdmin(), 0u);
    EXPECT_EQ(is_group_member_questions(), asked + 2);
    // A new credential asks again.
    admin->setCredsNoCopy(credsFor("bob"));
    // The user is the same bob, so it is the new credential and not a changed name that drops the
    // remembered answer. The reading is taken after the login, which keeps questions asked during
    // the login out of the count.
    asked = is_group_member_questions();
    EXPECT_EQ(admin->getIsSuAdmin(), 1u);
    EXPECT_EQ(is_group_member_questions(), asked + 1);
}

// Reads the policy attribute of the credential in all its spellings. A text that cannot be used
// gives the same 0 as "unlimited", and the log message is what tells the two apart.
TEST_F(Entry, ConcurrentSessionPolicyTexts) {
    kxcfg.session_enforce_max_sessions_policy = 1;
    struct Case {
        const char* text;  // null: no attribute
        // 0 sets no limit, -1 stands for displace and a positive number is the limit itself.
        int policy;
        bool logged;
    };
    // A number must fill the whole text, so "3x" is refused and not read as 3. "-2" is refused
    // too: a negative policy is reached only through the word displace. An empty text is logged
    // just as a missing attribute is.
    const Case cases[] = {
        {"0", 0, false}, {"unset", 0, false}, {"unlimited", 0, false}, {"displace", -1, false},
        {"3", 3, false}, {"-2", 0, true},     {"abc", 0, true},        {"3x", 0, true},
        {"", 0, true},   {nullptr, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text != nullptr ? c.text : "(none)");
        // Messages of the previous case would otherwise satisfy the search below.
        capture_->clear();
        KXCredsCacheEntry* e = newEntry();
        std::vector<std::pair<std::string, std::string>> extra;
        if (c.text != nullptr) extra.emplace_back("tagvalue_max_concurrent_web_sessions", c.text);
        e->setCredsNoCopy(credsFor("alice", extra));
        EXPECT_EQ(e->getMaxSessionPolicy(), c.policy);
        // Read only after getMaxSessionPolicy, so a message counts whether it is written at login
        // or when the policy is first asked for.
        const auto codes = capture_->codes();
        const bool invalid = std::find(codes.begin(), codes.end(), QNFNS1071E) != codes.end();
        const bool missing = std::find(codes.begin(), codes.end(), QNFYT0201E) != codes.end();
        // Either message satisfies a logged case; the table does not say which of the two belongs
        // to which text.
        EXPECT_EQ(invalid || missing, c.logged);
        // A value set on the entry wins over whatever the credential says, including the refused
        // texts.
        e->setMaxSessionPolicy(7);
        EXPECT_EQ(e->getMaxSessionPolicy(), 7) << "remembered";
    }
    kxcfg.session_enforce_max_sessions_policy = 0;
    // A fresh entry is needed because the ones above already had a policy set on them. Its
    // attribute asks for 3, and with enforcement off the answer is still 0.
    KXCredsCacheEntry* e = newEntry();
    e->setCredsNoCopy(credsFor("alice", {{"tagvalue_max_concurrent_web_sessions", "3"}}));
    EXPECT_EQ(e->getMaxSessionPolicy(), 0) << "not enforced";
}

// An attribute set before the login is kept and put on the credential when it arrives; one set
// afterwards goes onto the credential at once and marks the credential's item for sending.
TEST_F(Entry, UserAttributesGoOnEveryCredential) {
    KXCredsCacheEntry* e = newEntry();
    e->setUserAttribute("QLV_SESSION_REALM", "realm-1", true);
    e->setCredsNoCopy(credsFor("alice"));
    EXPECT_EQ(credscache_test::attribute(e->getCredsNoCopy(), "QLV_SESSION_REALM"), "realm-1");
    // Cleared so that the mark checked at the end comes from the second setUserAttribute and not
    // from the login.
    item(e, KXCredsCacheEntry::credsKey_)->setHasChanged(0);
    e->setUserAttribute("QLV_SESSION_REALM", "realm-2", true);
    EXPECT_EQ(credscache_test::attribute(e->getCredsNoCopy(), "QLV_SESSION_REALM"), "realm-2");
    EXPECT_TRUE(item(e, KXCredsCacheEntry::credsKey_)->hasChanged());
}

// The session-end audit event goes to the log set-up's sinks.
class EntryAudit : public Entry {
  protected:
    // The base set-up comes first because it provides root_. The directory, the configuration file
    // and both variables must be in place before log_setup opens its sinks.
    void SetUp() override {
        Entry::SetUp();
        auditDir_ = root_ + "/audit";
        std::filesystem::create_directories(auditDir_);
        env_.set("KV_AUDIT_DIR", auditDir_);
        const std::string conf = auditDir_ + "/kvaudit.conf";
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before log_setup runs.
        std::ofstream(conf) << "[events]\n";
        env_.set("KV_AUDIT_CONF", conf);
        kxcfg.aznapi_configuration_pre_600_authentication_auditing = 0;
        log_setup();
    }
    // The base tear-down runs while the log is still open, so that a session ending in it can
    // still write its event.
    void TearDown() override {
        Entry::TearDown();
        log_close();
    }
    // Counts the logout events written since the test began. A file that does not exist yet gives
    // no lines and so 0.
    int sessionEnds() {
        std::ifstream in(auditDir_ + "/authn.successful.log");
        int count = 0;
        for (std::string line; std::getline(in, line);)
            if (line.find("\"dvtrc termreason\":\"userLoggedOut\"") != std::string::npos) ++count;
        return count;
    }
    kvtest::ScopedEnv env_;
    std::string auditDir_;
};

// The event needs three things: an authentication type, a local cache and a session that is not
// impersonated. The first case has all three, and each of the others lacks exactly one.
TEST_F(EntryAudit, OnlyAnAuthenticatedLocalSessionEndIsAudited) {
    struct Case {
        const char* name;
        unsigned authType;
        bool remote;
        bool impersonated;
        int events;
    };
    const Case cases[] = {
        {"authenticated, local cache", credscache_test::kForms, false, false, 1},
        {"never authenticated", 0, false, false, 0},
        {"remote cache", credscache_test::kForms, true, false, 0},
        {"switch-user session", credscache_test::kForms, false, true, 0},
    };
    // The log file is not emptied between cases, so the expected number is a running total: 1
    // after the first case, and still 1 after the other three.
    int total = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the entry is made, so that it outlives both the entry and the period in
        // which it is the selected cache.
        kvtest::ReplicaSetCache remoteCache("");
        // The choice has to stay in force until after the delete, because the event is decided as
        // the entry ends.
        authn_cache_use(c.remote ? &remoteCache : nullptr, c.remote);
        // Made with plain new and not through newEntry, since the test itself deletes it to end
        // the session.
        auto* e = new KXCredsCacheEntry();
        e->setCredsNoCopy(credsFor("alice"));
        e->setAuthTypeUsed(c.authType);
        e->setIsImpersonated(c.impersonated ? 1 : 0);
        // Both reasons must be set before the delete. sessionEnds counts only events whose reason
        // reads userLoggedOut.
        e->setDestroyReason(SES_CACHE_REMOVED);
        e->setDetailedDestroyReason(4);
        delete e;
        authn_cache_use(nullptr, false);
        total += c.events;
        EXPECT_EQ(sessionEnds(), total);
    }
}

// Deleting an entry that is bound to a TLS session must also remove that session from the
// session-id cache.
TEST_F(Entry, TheEndOfASessionBoundToATlsSession) {
    tlk_env_handle env = nullptr;
    ASSERT_EQ(tlk_environment_open(&env), 0);
    ASSERT_EQ(sid_cache_create(env, 0), 0);
    // Built from a C string, so the length is 5 only because none of the bytes is zero.
    const std::string tlsId("\x01\x02\x03\x04\x05");
    std::string session = "serialised session";
    // The structure only points at the characters of session, which stays in scope for the whole
    // test.
    tlk_sid_data data{static_cast<unsigned>(session.size()),
                      reinterpret_cast<unsigned char*>(session.data())};
    // Both adding and getting return a tlk_sid_data that the caller has to release with
    // sid_data_free.
    sid_data_free(sid_cache_add(&data, tlsId.data(), static_cast<int>(tlsId.size())));
    // Shows that the session really is in the cache, so that finding nothing at the end can be put
    // down to the entry.
    tlk_sid_data* before = sid_cache_get(tlsId.data(), static_cast<int>(tlsId.size()));
    ASSERT_NE(before, nullptr);
    sid_data_free(before);
    KXCredsCacheEntry* e = newEntry();
    // The entry is given the id as base64 text, while the cache is keyed by raw bytes. The removal
    // works only if the text is decoded first: 8 characters with one pad give 5 bytes.
    e->setSslId("AQIDBAU=", 8);  // bytes 1..5
    std::string id;
    e->getSslId(id);
    EXPECT_EQ(id, "AQIDBAU=");
    // The fixture must drop its pointer before the entry is deleted here, or it would be left
    // holding a dangling one.
    entries_.clear();
    delete e;
    // The TLS session may no longer be resumed.
    EXPECT_EQ(sid_cache_get(tlsId.data(), static_cast<int>(tlsId.size())), nullptr);
    sid_cache_destroy();
    tlk_environment_close(&env);
}

// What the sign-off entry function saw of each connector the manager queued.
struct SignOffSeen {
    std::mutex lock;
    std::condition_variable changed;
    // The three lists run in parallel: one call appends to all of them under the lock, so the same
    // index belongs to the same sign-off.
    std::vector<std::string> users;
    std::vector<std::string> uris;
    std::vector<bool> withCredential;
};
// The entry function receives nothing but the h_s_t, so the record is reached through a global. It
// must be set before the first request is offered and stay valid until the pool has stopped.
SignOffSeen* g_signOffSeen = nullptr;

// Runs on a pool thread in place of the real sign-off. It takes the credential out of the
// connector, notes what it saw and leaves the handle ready to be closed.
extern "C" void record_sign_off(h_s_t* h) {
    // Gives null for any other kind of connector, which is then recorded as such and fails the
    // comparison of names in the test.
    auto* connector = dynamic_cast<KxNullConnector*>(h->connector);
    // Taking the credential passes its ownership to this function, hence the azn_creds_delete
    // below.
    azn_creds_h_t credential = connector != nullptr ? connector->takeCredential() : 0;
    {
        std::lock_guard<std::mutex> hold(g_signOffSeen->lock);
        g_signOffSeen->users.push_back(connector != nullptr ? connector->userName() : "<no connector>");
        g_signOffSeen->uris.push_back(connector != nullptr ? connector->uri() : "");
        g_signOffSeen->withCredential.push_back(credential != 0);
    }
    if (credential != 0) azn_creds_delete(&credential);
    // Marks the call as internal and drops keep-alive, the same two flag changes that the test of
    // call_start_sso expects from the real function.
    h->flags |= H_FLAG_INTERNAL;
    h->flags &= ~H_FLAG_KEEPALIVE;
    // Sent after the lock is released. The waiting test checks the list size under the lock, so a
    // notification that comes before its wait is not lost.
    g_signOffSeen->changed.notify_all();
}

// Offers sessions before, during and after the manager's running time. Only a session with a user
// name, offered while the manager runs, may reach record_sign_off.
TEST_F(Entry, SignOffIsQueuedOnlyWhileTheManagerRunsAndOnlyForNamedSessions) {
    // No pool: the start-up ends with "cannot allocate".
    capture_->route({"FATAL"});
    capture_->clear();
    // Without a pool the start has to fail with this status, log exactly one fatal message and
    // leave the manager disabled.
    EXPECT_EQ(KxHTTPCallMgr::initialize(nullptr), static_cast<unsigned long>(QNFWA0150E));
    EXPECT_EQ(capture_->codes(), std::vector<unsigned long>{QNFWA0305E});
    EXPECT_FALSE(KxHTTPCallMgr::enabled());

    SignOffSeen seen;
    g_signOffSeen = &seen;
    // Descriptors as the server manager would allow them.
    const int minFd = g_min_fd;
    const int maxFd = g_max_fd;
    g_min_fd = 256;
    g_max_fd = 1 << 20;
    KxWorker pool("signoff-test", 2, 2, -1);
    pool.start();
    // Makes a new session, logs it in if a user is given, and hands it to the manager with the
    // recording function as its entry point.
    const auto offer = [&](const char* user, const char* uri) {
        KXCredsCacheEntry* e = newEntry();
        if (user != nullptr) e->setCredsNoCopy(credsFor(user));
        KxHTTPCallMgr::sendRequest(e, uri, record_sign_off);
    };
    struct Case {
        const char* name;
        bool running;        // between initialize and shutdown
        const char* user;    // null: a session without a credential
        const char* uri;
        bool queued;
    };
    // The order matters: the first case must run before any successful initialize, the last one
    // after the manager has been running.
    const std::vector<Case> cases = {
        {"before the start-up finished", false, "alice", nullptr, false},
        {"a named session, every address", true, "alice", nullptr, true},
        {"a named session, one address", true, "bob", "/app/logout", true},
        {"a session without a user name", true, nullptr, nullptr, false},
        {"after the shut-down began", false, "alice", nullptr, false},
    };
    size_t expected = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.running) {
            // The running cases follow one another without a shut-down between them, so initialize
            // must also return 0 when the manager is already up.
            ASSERT_EQ(KxHTTPCallMgr::initialize(&pool), 0u);
        } else {
            KxHTTPCallMgr::shutdown();
        }
        offer(c.user, c.uri);
        if (c.queued) ++expected;
        // The callback may have finished before this lock is taken; the wait below then returns at
        // once, since its condition is tested first.
        std::unique_lock<std::mutex> hold(seen.lock);
        if (c.queued) {
            // The 30 seconds are only an upper limit for a slow machine; normally the notification
            // ends the wait much earlier.
            ASSERT_TRUE(seen.changed.wait_for(hold, std::chrono::seconds(30),
                                              [&] { return seen.users.size() == expected; }));
            EXPECT_EQ(seen.users.back(), c.user);
            EXPECT_EQ(seen.uris.back(), c.uri != nullptr ? c.uri : "");
            EXPECT_TRUE(seen.withCredential.back()) << "the session's credential travels along";
        } else {
            // Nothing should arrive here, so a wrongly queued call is merely given up to a tenth
            // of a second to show itself.
            seen.changed.wait_for(hold, std::chrono::milliseconds(100));
            EXPECT_EQ(seen.users.size(), expected);
        }
    }
    // The manager stops first, then the pool. Only after that may the global be cleared, because
    // pool threads write through it into an object on this stack.
    KxHTTPCallMgr::shutdown();
    pool.stop();
    pool.shutdown();
    g_signOffSeen = nullptr;
    g_min_fd = minFd;
    g_max_fd = maxFd;
}

// Calls the real sign-off function directly, without manager or pool, to see what it leaves behind
// when no address is configured.
TEST_F(Entry, SignOffWithNoAddressesSendsNothingAndOnlyCleansUp) {
    kxcfg.acnt_mgt_single_signoff_uri = nullptr;
    KxNullConnector connector(nullptr, nullptr, "alice", credsFor("alice"));
    // Value initialisation zeroes every field, so cookie_jar starts out null and the check below
    // tells whether the call left one behind.
    h_s_t h{};
    h.connector = &connector;
    h.flags = H_FLAG_KEEPALIVE;
    call_start_sso(&h);
    EXPECT_NE(h.flags & H_FLAG_INTERNAL, 0u) << "never parked";
    EXPECT_EQ(h.flags & H_FLAG_KEEPALIVE, 0u);
    EXPECT_EQ(h.cookie_jar, nullptr);
    EXPECT_EQ(connector.takeCredential(), 0) << "the credential went into the client identity";
    // The client identity owns the credential by now, so it is cleaned up before the memory of the
    // handle is released.
    clientid_cleanup(&h);
    hfreeall(&h);
}

}  // namespace
