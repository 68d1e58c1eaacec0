// The adapter's error paths with a client library that fails chosen calls
// as a directory would: refused binds carrying the directory's data codes,
// a server that goes down once or twice during a look-up, a busy or
// refusing server, connections that cannot be opened.
#include <dlfcn.h>

#include "ad_ldap_fixture.h"

#include <sys/stat.h>

#include "adldap/ad_ldap_group.h"
#include "adldap/ad_ldap_user.h"
#include "kv_ldapfault.h"
#include "kvtest/policy_store.h"

namespace {

using adldap::AdUser;
using adtest::kTwoHosts;

struct Faults {
    kvldapfault_add_fn add = nullptr;
    kvldapfault_clear_fn clear = nullptr;
    kvldapfault_count_fn calls = nullptr, hits = nullptr;
    kvldapfault_name_fn lastNameIs = nullptr;
    Faults() {
        // The copy the adapter loaded (ZEL_LDAP_CLIENT_LIB names it).
        void* lib = dlopen(KV_LDAPCLIENT, RTLD_NOW);
        if (lib == nullptr) return;
        add = reinterpret_cast<kvldapfault_add_fn>(dlsym(lib, "kvldapfault_add"));
        clear = reinterpret_cast<kvldapfault_clear_fn>(dlsym(lib, "kvldapfault_clear"));
        calls = reinterpret_cast<kvldapfault_count_fn>(dlsym(lib, "kvldapfault_calls"));
        hits = reinterpret_cast<kvldapfault_count_fn>(dlsym(lib, "kvldapfault_hits"));
        lastNameIs = reinterpret_cast<kvldapfault_name_fn>(dlsym(lib, "kvldapfault_last_name_is"));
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

// What the directory receives: every filter the adapter builds from a
// caller's value carries that value escaped, whatever the value's matching
// rules in the directory's schema would have made of it.
TEST_F(AdFaults, CallersValuesReachTheDirectoryEscaped) {
    ASSERT_EQ(start(kTwoHosts), 0u);
    const std::string injected = "x*)(cn=*", escaped = "x\\2a\\29\\28cn=\\2a";
    const std::string dn = "cn=" + injected + ",ou=people,dc=corp,dc=test";
    const struct {
        const char* path;
        std::function<unsigned long()> call;
    } paths[] = {
        {"user by certificate DN", [&] { AdUser u; u.cert_dn = injected; return adldap::rspi_get_user_by_certdn(handle_, u); }},
        {"user by directory DN", [&] { AdUser u; u.registry_uid = dn; return adldap::rspi_get_user_by_rgyid(handle_, u); }},
        {"group by directory DN", [&] { adldap::AdGroup g; g.registry_gid = dn; return adldap::rspi_get_group_by_rgyid(handle_, g); }},
        {"group name by directory DN",
         [&] { adldap::AdGroup g; g.registry_gid = dn; return adldap::AD_LDAP_GetGroupID_UsingRgyGID(handle_, g); }},
    };
    for (const auto& p : paths) {
        f_.clear();
        // The escaped value answers "no such object"; the value as given
        // would pass by the rule and reach the directory.
        f_.add("ldap_search_s", escaped.c_str(), 32, nullptr, 0, -1);
        EXPECT_NE(p.call(), 0u) << p.path;
        EXPECT_EQ(f_.hits("ldap_search_s"), 1) << p.path << ": the filter held the value escaped";
    }

    // The global catalog's look-up of an e-mail identifier.
    rspi_terminate(handle_);
    handle_ = nullptr;
    ASSERT_EQ(start("multi-domain = yes\nprimary-domain = corp.test|127.0.0.2\nmax-connections-per-ad-domain = 2\n"
                    "use-email-as-user-id = yes\nad-gc-server = 127.0.0.2\nad-gc-port = 3268\n"),
              0u);
    f_.clear();
    f_.add("ldap_search_s", escaped.c_str(), 32, nullptr, 0, -1);
    std::string domain, userDn;
    EXPECT_NE(adldap::ui_gc_get_domain_using_userid(h(), injected + "@corp.test", domain, &userDn), 0u);
    EXPECT_EQ(f_.hits("ldap_search_s"), 1) << "the catalog's filter held the identifier escaped";
    EXPECT_EQ(domain, "");
}

// The global catalog is searched from the empty base, the whole catalog
// (a directory searches it from its default search base): the user's
// domain is found. A base of a single blank is no DN, and a directory
// refuses it (invalid DN syntax).
TEST_F(AdFaults, TheGlobalCatalogIsSearchedFromTheEmptyBase) {
    ASSERT_EQ(start("multi-domain = yes\nprimary-domain = corp.test|127.0.0.2\nmax-connections-per-ad-domain = 2\n"
                    "use-email-as-user-id = yes\nad-gc-server = 127.0.0.2\nad-gc-port = 3268\n"),
              0u);
    ASSERT_NE(f_.lastNameIs, nullptr);
    f_.clear();
    std::string domain, userDn;
    EXPECT_EQ(adldap::ui_gc_get_domain_using_userid(h(), "alice@corp.test", domain, &userDn), 0u);
    EXPECT_EQ(domain, "dc=corp,dc=test");
    EXPECT_EQ(userDn, kAlice);
    EXPECT_EQ(f_.calls("ldap_search_s"), 1);
    EXPECT_EQ(f_.lastNameIs("ldap_search_s", ""), 1) << "the base is empty";
}

// A user's own password change through the administration interface: the
// old password is proven by a bind first, and a domain that answers it is
// expired or must be reset still lets the change through; a wrong or
// locked-out old password does not.
class AdFaultsAdmin : public AdFaults {
protected:
    void SetUp() override {
        AdFaults::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(store_.created());
        const std::string admin = "kvadmin@corp.test";
        const std::string pw = store_.writeFile("kvadmin.pw", std::string(adtest::kBindPassword) + "\n");
        ASSERT_EQ(store_.ctl({"user", "add", admin, "--password-file", pw}), 0);
        ASSERT_EQ(store_.ctl({"group", "member", "yt-admin", admin}), 0);
        const std::string bindPw = store_.writeFile("bind.pw", std::string(adtest::kBindPassword) + "\n");
        ::chmod(bindPw.c_str(), 0600);
        ASSERT_EQ(store_.ctl({"registry", "--type", "active_directory_ldap", "--ldap-uri", "ldap://127.0.0.2",
                              "--ldap-bind-dn",
                              "cn=kvadmin,cn=users,cn=system,cn=default,cn=Bexolin KV Domains,dc=corp,dc=test",
                              "--ldap-bind-pwd-file", bindPw, "--ldap-suffix", "dc=corp,dc=test"}),
                  0);
        ::setenv("YTADMIN_POLICY_STORE", store_.store().c_str(), 1);
    }
    void TearDown() override {
        AdFaults::TearDown();
        ::unsetenv("YTADMIN_POLICY_STORE");
    }
    std::string unicodePwd() {
        const std::string out = dc1_->search(kAlice, "(objectClass=*)", {"unicodePwd"});
        const size_t at = out.find("unicodePwd:");
        return at == std::string::npos ? "" : out.substr(at, out.find('\n', at) - at);
    }
    static std::string unicodePwdLine(const std::string& password) {
        const std::string line = kvtest::Slapd::ldifLine("unicodePwd", adldap::ui_unicode_pwd(password));
        return line.substr(0, line.size() - 1);
    }
    kvtest::PolicyStore store_;
};

TEST_F(AdFaultsAdmin, AnExpiredOldPasswordMayStillBeChanged) {
    ASSERT_EQ(start(kTwoHosts), 0u);  // change-pwd-using-ldap-api = no by default
    const std::string old = "alice-pw-1";
    const struct {
        const char* data;
        const char* next;
        unsigned long status;
        const char* stays;  // the password the directory object then has
    } cases[] = {
        {"773", "Must-Reset-2", 0, "Must-Reset-2"},  // the user must reset the password
        {"532", "Expired-Pw-3", 0, "Expired-Pw-3"},  // the password has expired
        {"52e", "Never-Set-4", 23, "Expired-Pw-3"},  // wrong
        {"775", "Never-Set-5", 48, "Expired-Pw-3"},  // locked out
    };
    for (const auto& c : cases) {
        f_.clear();
        f_.add("ldap_simple_bind_s", kAlice.c_str(), 49, adMessage(c.data).c_str(), 0, -1);
        AdUser u;
        u.user_id = "alice";
        EXPECT_EQ(adldap::rspi_change_authndata(handle_, u, &old, c.next), c.status) << c.data;
        EXPECT_EQ(f_.hits("ldap_simple_bind_s"), 1) << c.data << ": the old password was proven first";
        EXPECT_EQ(unicodePwd(), unicodePwdLine(c.stays)) << c.data;
    }
}

}  // namespace
