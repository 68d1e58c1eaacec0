// The adapter's error paths with a client library that fails chosen calls
// as a directory would: refused binds carrying the directory's data codes,
// a server that goes down once or twice during a look-up, a busy or
// refusing server, connections that cannot be opened.
#include <dlfcn.h>

#include "ad_ldap_fixture.h"

#include "adldap/ad_ldap_user.h"
#include "kv_ldapfault.h"

namespace {

using adldap::AdUser;
using adtest::kTwoHosts;

struct Faults {
    kvldapfault_add_fn add = nullptr;
    kvldapfault_clear_fn clear = nullptr;
    kvldapfault_count_fn calls = nullptr, hits = nullptr;
    Faults() {
        // The copy the adapter loaded (ZEL_LDAP_CLIENT_LIB names it).
        void* lib = dlopen(KV_LDAPCLIENT, RTLD_NOW);
        if (lib == nullptr) return;
        add = reinterpret_cast<kvldapfault_add_fn>(dlsym(lib, "kvldapfault_add"));
        clear = reinterpret_cast<kvldapfault_clear_fn>(dlsym(lib, "kvldapfault_clear"));
        calls = reinterpret_cast<kvldapfault_count_fn>(dlsym(lib, "kvldapfault_calls"));
        hits = reinterpret_cast<kvldapfault_count_fn>(dlsym(lib, "kvldapfault_hits"));
    }
};

class AdFaults : public adtest::AdDirectory {
protected:
    void SetUp() override {
        AdDirectory::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_NE(f_.add, nullptr) << dlerror();
        f_.clear();
    }
    void TearDown() override {
        if (f_.clear != nullptr) f_.clear();
        AdDirectory::TearDown();
    }
    Faults f_;
};

const std::string kAlice = "cn=alice,ou=people,dc=corp,dc=test";
const std::string kKvAlice = "cn=alice,cn=users,cn=default,cn=Bexolin KV Domains,dc=corp,dc=test";

std::string adMessage(const char* data) {
    return std::string("80090308: LdapErr: DSID-0C09042A, comment: AcceptSecurityContext error, data ") + data +
           ", v3839";
}

TEST_F(AdFaults, RefusedBindsAreTheDirectorysDataCodes) {
    ASSERT_EQ(start(kTwoHosts), 0u);
    const struct {
        int code;
        std::string message;
        unsigned long status;
    } cases[] = {
        {49, adMessage("52e"), 23},  // wrong password
        {49, adMessage("775"), 48},  // locked out
        {49, adMessage("773"), 49},  // must be reset
        {49, adMessage("532"), 49},  // expired
        {49, adMessage("701"), 23},  // another data code: the converted status
        {49, "invalid credentials, only two", 23},  // fewer than three pieces: no crash, converted
        {49, "", 23},
        {50, adMessage("52e"), 23},  // the data code decides over the result
        {53, "unwilling", 6},        // no closer status
    };
    for (const auto& c : cases) {
        f_.clear();
        f_.add("ldap_simple_bind_s", kAlice.c_str(), c.code, c.message.c_str(), 0, -1);
        AdUser u;
        u.user_id = "alice";
        EXPECT_EQ(adldap::rspi_authenticate_user(handle_, u, "alice-pw-1"), c.status) << c.code << " " << c.message;
        EXPECT_EQ(f_.hits("ldap_simple_bind_s"), 1) << "one refusal ends the attempt: " << c.message;
    }
}

TEST_F(AdFaults, AServerDownOnceIsRetriedTwiceGivesServerDown) {
    ASSERT_EQ(start(kTwoHosts), 0u);
    // The base search of the suite's entry fails as "server down".
    f_.add("ldap_search_s", kKvAlice.c_str(), 81, nullptr, 0, 1);
    AdUser once;
    once.user_id = "alice";
    EXPECT_EQ(adldap::rspi_get_user(handle_, once), 0u);
    EXPECT_EQ(once.registry_uid, kAlice);
    EXPECT_EQ(f_.hits("ldap_search_s"), 1);
    adtest::waitFor([&] { return state().inUse == 0; }, "the connection given back");

    f_.clear();
    f_.add("ldap_search_s", kKvAlice.c_str(), 81, nullptr, 0, 2);
    AdUser twice;
    twice.user_id = "alice";
    EXPECT_EQ(adldap::rspi_get_user(handle_, twice), 50u);
    EXPECT_EQ(f_.hits("ldap_search_s"), 2);
    EXPECT_EQ(state().inUse, 0) << "no connection stays lent after the failures";

    // The directory recovered: the next look-up works.
    f_.clear();
    AdUser after;
    after.user_id = "alice";
    EXPECT_EQ(adldap::rspi_get_user(handle_, after), 0u);
}

// Every look-up survives one lost server and reports the second.
TEST_F(AdFaults, EveryLookUpRetriesOnce) {
    ASSERT_EQ(start(kTwoHosts), 0u);
    const std::function<unsigned long(AdUser&)> lookUps[] = {
        [&](AdUser& u) { u.user_id = "alice"; return adldap::rspi_get_user(handle_, u); },
        [&](AdUser& u) { u.registry_uid = kAlice; return adldap::rspi_get_user_by_rgyid(handle_, u); },
        [&](AdUser& u) { u.uuid_string = "0f8fad5b-d9cb-469f-a165-70867728950e"; return adldap::rspi_get_user_by_uuid(handle_, u); },
        [&](AdUser& u) { u.user_id = "alice"; u.failed_logins = 4; return adldap::rspi_modify_user(handle_, u); },
    };
    int i = 0;
    for (const auto& lookUp : lookUps) {
        for (int times : {1, 2}) {
            f_.clear();
            f_.add("ldap_search_s", "cn=users,cn=default", 81, nullptr, 0, times);
            f_.add("ldap_modify_ext_s", "cn=users,cn=default", 81, nullptr, 0, times);
            AdUser u;
            EXPECT_EQ(lookUp(u), times == 1 ? 0u : 50u) << "look-up " << i << ", down " << times << " times";
            EXPECT_EQ(f_.hits("ldap_search_s") + f_.hits("ldap_modify_ext_s"), times) << "look-up " << i;
            if (times == 1 && i < 3) {
                EXPECT_EQ(u.registry_uid, kAlice) << "look-up " << i;
            }
        }
        ++i;
    }
    EXPECT_NE(dc1_->search(kKvAlice, "(objectClass=*)", {"bexaFailedLogins"}).find("bexaFailedLogins: 4"),
              std::string::npos)
        << "the modification was made on the second attempt";
}

TEST_F(AdFaults, SearchRefusalsMapByKind) {
    ASSERT_EQ(start(kTwoHosts), 0u);
    const struct {
        const char* match;  // the suite's entry or the directory user
        int code;
        unsigned long status;
    } cases[] = {
        {"cn=alice,cn=users", 51, 69},  // busy
        {"cn=alice,cn=users", 50, 51},  // insufficient access
        {"cn=alice,cn=users", 32, 30},  // no such object: no suite user (11), reported as no user
        {"cn=alice,ou=people", 32, 30},  // the directory user is missing (10)
        {"cn=alice,cn=users", 90, 3},   // the client ran out of memory
    };
    for (const auto& c : cases) {
        f_.clear();
        f_.add("ldap_search_s", c.match, c.code, nullptr, 0, -1);
        AdUser u;
        u.user_id = "alice";
        EXPECT_EQ(adldap::rspi_get_user(handle_, u), c.status) << c.match << " " << c.code;
    }
    // The same through the look-up with a time limit (asynchronous search).
    rspi_terminate(handle_);
    handle_ = nullptr;
    ASSERT_EQ(start(std::string(kTwoHosts) + "ldap-client-timeout = 30\n"), 0u);
    f_.clear();
    f_.add("ldap_search_ext", kKvAlice.c_str(), 81, nullptr, 0, 1);
    AdUser timed;
    timed.user_id = "alice";
    EXPECT_EQ(adldap::rspi_get_user(handle_, timed), 0u) << "retried once";
    EXPECT_EQ(f_.hits("ldap_search_ext"), 1);
    f_.clear();
    f_.add("ldap_search_ext", kKvAlice.c_str(), 51, nullptr, 0, -1);
    EXPECT_EQ(adldap::rspi_get_user(handle_, timed), 69u);
}

TEST_F(AdFaults, AuthenticationFailsOverWhenAConnectionCannotBeOpened) {
    ASSERT_EQ(start(kTwoHosts), 0u);
    // The user's own bind: the current controller does not answer, the next
    // one does.
    f_.clear();
    f_.add("ldap_simple_bind_s", kAlice.c_str(), 81, nullptr, 0, 1);
    AdUser u;
    u.user_id = "alice";
    EXPECT_EQ(adldap::rspi_authenticate_user(handle_, u, "alice-pw-1"), 0u);
    EXPECT_EQ(f_.calls("ldap_simple_bind_s"), 2) << "the second controller was asked";
    // Neither answers.
    f_.clear();
    f_.add("ldap_simple_bind_s", kAlice.c_str(), 81, nullptr, 0, -1);
    EXPECT_EQ(adldap::rspi_authenticate_user(handle_, u, "alice-pw-1"), 50u);
    // No connection can be made at all for the bind.
    f_.clear();
    f_.add("ldap_init", nullptr, 1, nullptr, 0, -1);
    EXPECT_EQ(adldap::rspi_authenticate_user(handle_, u, "alice-pw-1"), 8u);
}

// A refused password change or reset writes nothing to the suite's entry.
TEST_F(AdFaults, PasswordRefusalsLeaveTheAccountStateAlone) {
    ASSERT_EQ(start(std::string(kTwoHosts) + "usessl = yes\nssl-keyfile = " + dc1_->caFile() +
                    "\nssl-keyfile-pwd = unused\nchange-pwd-using-ldap-api = yes\n"),
              0u);
    const std::string policy =
        "0000052D: Constraint violation - check_password_restrictions: the password does not meet the complexity "
        "criteria!";
    const std::string old = "Old-Pw-1";
    const struct {
        const std::string* old;
        int code;
        std::string message;
        unsigned long status;
    } cases[] = {
        {&old, 19, policy, 63},
        {nullptr, 19, policy, 70},
        {&old, 50, "00002098: SecErr: DSID-03150F94, problem 4003 (INSUFFICIENT_ACCESS_RIGHTS), data 0", 51},
        {nullptr, 50, "", 51},
    };
    for (const auto& c : cases) {
        f_.clear();
        f_.add("ldap_modify_ext_s", kAlice.c_str(), c.code, c.message.c_str(), 0, -1);
        AdUser u;
        u.user_id = "alice";
        EXPECT_EQ(adldap::rspi_change_authndata(handle_, u, c.old, "New-Pw-2"), c.status) << c.code << " " << c.message;
        EXPECT_EQ(f_.calls("ldap_modify_ext_s"), 1) << "no account state written after the refusal";
    }
    EXPECT_EQ(dc1_->search(kKvAlice, "(objectClass=*)", {"bexaPwdLastChanged"}).find("bexaPwdLastChanged:"),
              std::string::npos);
    f_.clear();
    AdUser u;
    u.user_id = "alice";
    EXPECT_EQ(adldap::rspi_change_authndata(handle_, u, nullptr, "Reset-3"), 0u);
    EXPECT_EQ(f_.calls("ldap_modify_ext_s"), 2) << "the password, then the suite's entry";
    EXPECT_NE(dc1_->search(kKvAlice, "(objectClass=*)", {"bexaPwdLastChanged"}).find("bexaPwdLastChanged:"),
              std::string::npos);
}

TEST_F(AdFaults, StartFailsWhenNoControllerAcceptsTheBindIdentity) {
    f_.add("ldap_simple_bind_s", "kvadmin", 81, nullptr, 0, -1);
    EXPECT_EQ(start(kTwoHosts), 50u);
    EXPECT_EQ(handle_, nullptr);
    EXPECT_GE(f_.hits("ldap_simple_bind_s"), 2) << "both controllers were tried";
    f_.clear();
    // The first controller refuses twice (a connection is tried twice):
    // the pool binds to the second.
    f_.add("ldap_simple_bind_s", "kvadmin", 81, nullptr, 0, 2);
    ASSERT_EQ(start(kTwoHosts), 0u);
    EXPECT_EQ(state().currentServer, "127.0.0.3");
}

}  // namespace
