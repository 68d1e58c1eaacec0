// The session's credential and authentication record over a real policy
// store: user names, the reauthentication rule, the level read back from the
// credential, the annotations written into it, and ownership of a shared
// unauthenticated credential.
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "azn.h"
#include "kv/olq.h"
#include "kvtest/policyctl.h"
#include "pic_msgs.h"
#include "sessions_fixture.h"
#include "zkn/zkn_authn_status_map.h"
#include "zkn/zkn_credentials.h"

namespace {

using zkntest::SessionWorld;

// Copies by length, so the data need not end in a null and the result no longer depends on what
// the session does with its name.
std::string text(const ZKNStringRef& r) { return std::string(r.getData(), static_cast<size_t>(r.getLen())); }

std::string attribute(long creds, const char* name) {
    azn_string_t value = nullptr;
    if (azn_creds_get_attr_value_string(static_cast<azn_creds_h_t>(creds), 0, name, &value) != 0 || value == nullptr)
        return "<none>";
    // The copy has to be made before the release, which frees the characters that value points to.
    std::string out = value;
    azn_release_string(&value);
    return out;
}

// Gives each test its own directory, policy store and initialised authorization library, while the
// SessionWorld is shared by the whole process. The helpers hand out credential handles as long,
// the type the session calls take.
class SessionCredential : public testing::Test {
protected:
    void SetUp() override {
        world_ = &SessionWorld::get();
        // A writable array rather than a literal, because mkdtemp puts the final name in place of
        // the X characters.
        char pattern[] = "/tmp/zkn_sescred_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        store_ = dir_ + "/store";
        const std::string pw = dir_ + "/pw";
        std::ofstream(pw) << "passw0rd-1\n";
        // The store has to exist before users can be added to it, and both come before
        // azn_initialize, whose configuration names this store. One password file serves the
        // administrator and both users.
        ASSERT_EQ(kvtest::policyctl(store_, {"create", "--admin", "sec_warden", "--password-file", pw}), 0);
        for (const char* user : {"Alice", "bob"})
            ASSERT_EQ(kvtest::policyctl(store_, {"user", "add", user, "--password-file", pw}), 0);
        config_ = dir_ + "/azn.conf";
        std::ofstream(config_) << "[aznapi-configuration]\ndb-file = " << store_ << "\n";
        azn_attrlist_h_t init = 0;
        azn_attrlist_create(&init);
        azn_attrlist_add_entry(init, azn_init_cfg_file, config_.c_str());
        ASSERT_EQ(azn_initialize(init, nullptr), 0u);
        azn_attrlist_delete(&init);
        ASSERT_EQ(kvreg_adapter_open(store_.c_str(), nullptr), OLQ_S_OK);
        map_.initialize(false);
    }
    void TearDown() override {
        azn_shutdown();
        kvreg_adapter_close();
        (void)!system(("rm -rf '" + dir_ + "'").c_str());
    }
    // Builds a credential from the user name alone: the record is zeroed and carries no password.
    // The checks are EXPECT because ASSERT can only be used in functions returning void.
    long credsOf(const char* user) {
        azn_authdefault2_t record{};
        record.user = const_cast<char*>(user);
        azn_buffer_desc buffer{sizeof record, &record};
        azn_creds_h_t creds = 0;
        EXPECT_EQ(azn_creds_create(&creds), 0u);
        EXPECT_EQ(azn_id_get_creds2(nullptr, nullptr, &buffer, creds), 0u) << user;
        return static_cast<long>(creds);
    }
    // Relies on map_, which SetUp initialises last.
    long unauthCreds() {
        long cred = 0;
        EXPECT_EQ(zkn_authn_create_unauth_cred(&cred, "none", "Agent/1", "10.1.2.3", false, true, &map_), 0u);
        return cred;
    }
    SessionWorld* world_;
    ZKNAuthnStatusMap map_;
    std::string dir_, store_, config_;
};

TEST_F(SessionCredential, UserNameFollowsTheCredential) {
    // Made without registering for events, so no listener is involved.
    ZKNSession* s = world_->make(false);
    EXPECT_EQ(text(*s->userName()), "Unauthenticated");
    ASSERT_EQ(s->setCredential(credsOf("Alice"), false, true), 0u);
    EXPECT_EQ(text(*s->userName()), "Alice");
    // The name was added to the store as "Alice": userName keeps that case, while lcUserName gives
    // "alice".
    ZKNStringRef lower;
    ASSERT_EQ(s->lcUserName(&lower), 0u);
    EXPECT_EQ(text(lower), "alice");
    EXPECT_FALSE(s->isUnauthCred());
    EXPECT_TRUE(s->isInitialAuthentication());
    EXPECT_TRUE(s->needsStoring());
    EXPECT_TRUE(s->useConcurrentSessPolicy());
    // Outside reauthentication another user's credential replaces it.
    ASSERT_EQ(s->setCredential(credsOf("bob"), false, true), 0u);
    EXPECT_EQ(text(*s->userName()), "bob");
    ASSERT_EQ(s->lcUserName(&lower), 0u);
    EXPECT_EQ(text(lower), "bob");
    // Only the first credential counted as the initial authentication; the replacement by bob
    // clears the flag.
    EXPECT_FALSE(s->isInitialAuthentication());
    s->deleteMe();
}

// While a session is reauthenticating, its principal is fixed: another user is refused with
// DVZIC0387E, and the same user is accepted without replacing the credential held. The handle
// saved in kept shows both.
TEST_F(SessionCredential, ReauthenticationKeepsThePrincipal) {
    ZKNSession* s = world_->make(false);
    ASSERT_EQ(s->setCredential(credsOf("Alice"), false, true), 0u);
    const long kept = s->getCredential();
    s->setLifetimeTimeout(100);
    s->setReauthenticating(true);
    s->setReauthResetLifetime(true);
    // Set last and deliberately near, so that a restart can be told apart. With a lifetime of 100
    // the expiration moves from now + 5 to about now + 100; the check below asks for now + 99 to
    // allow for a clock tick. It runs straight after the refused call, so even a refusal restarts
    // the lifetime.
    s->setLifetimeExpirationTime(world_->now() + 5);
    EXPECT_EQ(s->setCredential(credsOf("bob"), false, true), DVZIC0387E);
    EXPECT_EQ(s->getCredential(), kept);
    EXPECT_EQ(text(*s->userName()), "Alice");
    EXPECT_GE(s->getLifetimeExpirationTime(), world_->now() + 99) << "the expirations restart";
    EXPECT_EQ(s->setCredential(credsOf("Alice"), false, true), 0u);
    EXPECT_EQ(s->getCredential(), kept) << "the same principal: the offered credential goes";
    s->deleteMe();
}

TEST_F(SessionCredential, LevelComesBackFromTheCredential) {
    ZKNSession* s = world_->make(false);
    // With no credential set there is nothing to read the level from, and the call fails.
    EXPECT_EQ(s->requeryAuthnLevel(false), DVZIC0053E);
    const long alice = credsOf("Alice");
    ASSERT_EQ(azn_creds_set_attr_value_string(static_cast<azn_creds_h_t>(alice), 0, "AUTHENTICATION_LEVEL", "2"), 0u);
    ASSERT_EQ(s->setCredential(alice, false, true), 0u);
    // Differs from the 2 stored in the credential, so the requery visibly moves 2 into the current
    // level and 1 into the prior one.
    s->setAuthnLevel(1);
    ASSERT_EQ(s->requeryAuthnLevel(true), 0u);
    EXPECT_EQ(s->getAuthnLevel(), 2u);
    EXPECT_EQ(s->getPriorAuthnLevel(), 1u);
    s->deleteMe();
}

// Each row offers level 1 and module number 4. With a preset of "2" the session ends at level 2
// and the attribute stays "2"; without one, the offered 1 is written. The last row passes null for
// client and secure: the session still records level 1, but neither the URI nor the level and
// protection attributes appear.
TEST_F(SessionCredential, AuthenticationRecordAndCredentialAnnotations) {
    const ZKNString module("forms", 5);
    const ZKNStringRef uri("/login");
    ZKNStringRef client("10.9.8.7");
    struct Case {
        const char* name;
        bool authenticated;
        const char* presetLevel;  // in the credential before, or null
        bool annotate;
        int secure;
        unsigned wantLevel;
        const char* wantLevelAttr;
        const char* wantQoP;
    } cases[] = {
        {"unauthenticated, annotated", false, nullptr, true, 1, 1, "0", "none"},
        {"level set by the registry wins", true, "2", true, 1, 2, "2", "privacy"},
        {"level written", true, nullptr, true, 0, 1, "1", "none"},
        {"not annotated", true, nullptr, false, 1, 1, "<none>", "<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZKNSession* s = world_->make(false);
        long cred = c.authenticated ? credsOf("Alice") : unauthCreds();
        if (c.presetLevel != nullptr)
            azn_creds_set_attr_value_string(static_cast<azn_creds_h_t>(cred), 0, "AUTHENTICATION_LEVEL",
                                            c.presetLevel);
        s->setCredential(cred, !c.authenticated, true);
        // A local copy, because the call takes a pointer to non-const and the table row is const.
        int secure = c.secure;
        ZKNString info("session-info", 12);
        ASSERT_EQ(s->addAuthenticationData(1, module, 4, uri, false, -1, true, false, false,
                                           c.annotate ? &client : nullptr, c.annotate ? &secure : nullptr,
                                           c.authenticated ? &info : nullptr),
                  0u);
        EXPECT_EQ(s->getAuthnLevel(), c.wantLevel);
        EXPECT_EQ(s->getAuthModuleID(), 4u);
        ZKNStringRef name;
        s->getAuthModuleName(&name);
        EXPECT_EQ(text(name), "forms");
        ZKNStringRef recorded;
        s->getAuthnURI(&recorded);
        EXPECT_EQ(text(recorded), c.annotate ? "/login" : "");
        if (c.authenticated) {
            // Read through the handle the test created, so these checks also show that the session
            // annotates that very credential and not a copy.
            EXPECT_EQ(attribute(cred, "AUTHENTICATION_LEVEL"), c.wantLevelAttr);
            EXPECT_EQ(attribute(cred, azn_cred_qop_info), c.wantQoP);
            ZKNStringRef annotated;
            s->getAnnotatedSessionID(&annotated);
            // The caller chooses the attribute's name through info; its value must match the
            // annotated identifier the session reports.
            EXPECT_EQ(attribute(cred, "session-info"), text(annotated));
            if (std::string(c.wantQoP) == "privacy") {
                EXPECT_EQ(s->qop(), 2);
            }
        }
        s->deleteMe();
    }
}

TEST_F(SessionCredential, StoringTakesOwnershipOfASharedCredential) {
    const long shared = unauthCreds();
    ZKNSession* s = world_->make(false);
    // The last argument is false here, where the other tests pass true: the session uses the
    // credential without owning it, and so does not ask to be stored.
    ASSERT_EQ(s->setCredential(shared, true, false), 0u);
    EXPECT_FALSE(s->needsStoring());
    // A stored session may outlast the shared handle's other users, so storing swaps in a copy
    // that still counts as unauthenticated.
    ASSERT_EQ(s->setStored(true), 0u);
    EXPECT_NE(s->getCredential(), shared) << "a private copy";
    EXPECT_TRUE(s->isUnauthCred());
    ZKNStringRef id;
    ASSERT_EQ(s->getSessionID(&id), 0u);
    ZKNSession* found = nullptr;
    ASSERT_EQ(ZKNSession::locateSession(id, &found), 0u) << "stored sessions enter the table";
    // A look-up that succeeds returns the session locked, so it is unlocked before deleteMe.
    found->unlock();
    s->deleteMe();
    EXPECT_EQ(attribute(shared, azn_cred_principal_name), "unauthenticated") << "the shared one is untouched";
    azn_creds_h_t h = static_cast<azn_creds_h_t>(shared);
    // Ownership never passed to the session, so the test deletes the shared credential itself.
    azn_creds_delete(&h);
}

}  // namespace
