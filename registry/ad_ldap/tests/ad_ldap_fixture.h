// Two real directories standing for the domain controllers 127.0.0.2 and
// 127.0.0.3 on the well-known ports (the first with a global catalog), the
// bind user of the adapter and a domain user in both, and the adapter's
// configuration file; skipped where the ports cannot be bound.
#ifndef ADLDAP_TESTS_AD_LDAP_FIXTURE_H
#define ADLDAP_TESTS_AD_LDAP_FIXTURE_H

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <algorithm>
#include <functional>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "adldap/ad_ldap_api.h"
#include "adldap/ad_ldap_handle.h"
#include "adldap/ad_ldap_helpers.h"
#include "adldap/ad_ldap_ops.h"
#include "adldap/ad_ldap_pool.h"
#include "adldap/rspi.h"
#include "kvtest/slapd_dir.h"

namespace adtest {

using adldap::Lent;
using adldap::RegistryHandle;

inline constexpr const char* kBindPassword = "Bind-Pw-1";

// The entries every simulated controller holds: the suite's container with
// the bind user, and two domain users.
inline std::string baseEntries(const std::string& suffix) {
    const std::string kv = "cn=Bexolin KV Domains," + suffix;
    // A blank line ends each LDIF entry, and the containers stand before the entries below them,
    // since a directory refuses an entry whose parent is missing. bexaRegistryUID links alice's
    // suite entry to her directory entry, and its bexaFailedLogins of 2 is the starting value that
    // tests compare with.
    return "dn: " + kv + "\nobjectClass: container\ncn: Bexolin KV Domains\n\n" + "dn: cn=default," + kv +
           "\nobjectClass: container\ncn: default\n\n" + "dn: cn=system,cn=default," + kv +
           "\nobjectClass: container\ncn: system\n\n" + "dn: cn=users,cn=system,cn=default," + kv +
           "\nobjectClass: container\ncn: users\n\n" + "dn: cn=kvadmin,cn=users,cn=system,cn=default," + kv +
           "\nobjectClass: user\ncn: kvadmin\nsn: admin\nuserPassword: " + kBindPassword + "\n\n" +
           "dn: cn=alice,ou=people," + suffix +
           "\nobjectClass: user\ncn: alice\nsn: A\nobjectCategory: person\nuserPrincipalName: alice@corp.test\n"
           "sAMAccountName: alice\nuserPassword: alice-pw-1\nlastLogonTimestamp: 4294967297\ngivenName: Alice\n\n" +
           "dn: cn=users,cn=default," + kv + "\nobjectClass: container\ncn: users\n\n" +
           "dn: cn=alice,cn=users,cn=default," + kv +
           "\nobjectClass: BEXA-User\nobjectClass: kvSimADUser\nobjectCategory: BEXA-User\ncn: alice\n"
           "bexaUserID: alice\nbexaRegistryUID: cn=alice,ou=people," + suffix +
           "\nbexaAuthnDataValid: TRUE\nbexaAccountValid: true\nbexaFailedLogins: 2\n"
           "bexaUuidString: 0f8fad5b-d9cb-469f-a165-70867728950e\nbexaLoginTypes: password\nbexaLoginTypes: cert\n\n";
}

// The condition is checked before the first sleep, so one already met costs no time. The ASSERT
// ends only this helper: after a timeout the calling test runs on unless it checks
// HasFatalFailure().
inline void waitFor(const std::function<bool()>& done, const char* what) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done()) {
        ASSERT_LT(std::chrono::steady_clock::now(), end) << "waited in vain: " << what;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

class AdDirectory : public ::testing::Test {
protected:
    // Runs once per suite, with the path set before the load. A second suite in the same process
    // calls rspi_lib_init again and needs 0 from the library already loaded.
    static void SetUpTestSuite() {
        setenv("ZEL_LDAP_CLIENT_LIB", KV_LDAPCLIENT, 1);
        ASSERT_EQ(rspi_lib_init(), 0u);
    }
    // A skip or a failed ASSERT leaves only this function, so an override that calls it must check
    // IsSkipped() and HasFatalFailure() before it uses the directories.
    void SetUp() override {
        kvtest::SlapdOptions first;
        first.address = "127.0.0.2";
        first.wellKnownPorts = true;
        first.globalCatalog = true;
        // The adapter's bind identity administers the domain.
        first.databaseExtra = "access to * by dn.exact=\"cn=kvadmin,cn=users,cn=system,cn=default,"
                              "cn=Bexolin KV Domains,dc=corp,dc=test\" write by * read\n";
        // Runs before either directory starts, and the second controller's options are copied from
        // the result, so a change made in customize reaches both.
        customize(first);
        dc1_ = std::make_unique<kvtest::Slapd>(first);
        // Has to come before the ok() check, so that a machine where the directory cannot run
        // skips the test and does not fail it.
        if (dc1_->unavailable()) GTEST_SKIP() << dc1_->error();
        ASSERT_TRUE(dc1_->ok()) << dc1_->error();
        kvtest::SlapdOptions second = first;
        second.address = "127.0.0.3";
        second.globalCatalog = false;
        dc2_ = std::make_unique<kvtest::Slapd>(second);
        ASSERT_TRUE(dc2_->ok()) << dc2_->error();
        ASSERT_TRUE(dc1_->add(baseEntries("dc=corp,dc=test"))) << dc1_->error();
        ASSERT_TRUE(dc2_->add(baseEntries("dc=corp,dc=test"))) << dc2_->error();
        // mkdtemp replaces the X's in place, so the pattern has to be a writable array.
        char pattern[] = "/tmp/kvadpool-XXXXXX";
        dir_ = ::mkdtemp(pattern);
        path_ = dir_ + "/activedir_ldap.conf";
    }
    // Options of the first controller a test may change.
    virtual void customize(kvtest::SlapdOptions&) {}
    // Runs before the fixture's members are destroyed, so the adapter disconnects before the
    // directories go away. dir_ is still empty when SetUp stopped early, and the removal is then
    // skipped.
    void TearDown() override {
        if (handle_ != nullptr) rspi_terminate(handle_);
        if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    // Overwrites both the file and handle_, so a test that starts twice has to terminate the first
    // handle before. The body follows the section header and holds option lines only, each with
    // its line end.
    unsigned long start(const std::string& body) {
        std::ofstream(path_) << "[bexa-registry]\nenabled = yes\nbind-id = kvadmin@corp.test\nbind-pwd = "
                             << kBindPassword << "\n"
                             << body;
        ::chmod(path_.c_str(), 0600);
        return rspi_initialize(&handle_, path_.c_str(), nullptr, nullptr);
    }
    RegistryHandle& h() { return *static_cast<RegistryHandle*>(handle_); }
    adldap::Pool* pool(size_t i = 0) { return h().dcList[i].pool.get(); }
    adldap::PoolState state(size_t i = 0) { return adldap::ad_ldap_pool_state(pool(i)); }

    // A search of alice on the borrowed connection: its status.
    unsigned long findAlice(const Lent& copy) {
        LDAPMessage* res = nullptr;
        int raw = 0;
        const unsigned long st = adldap::ui_ldap_search(copy, "dc=corp,dc=test", LDAP_SCOPE_SUBTREE,
                                                        "(sAMAccountName=alice)", nullptr, 0,
                                                        adldap::kDomainConnection, &res, adldap::kUser, &raw);
        // Stays -1 when no message came back, so a status of 0 without a result ends as 999 too.
        int count = -1;
        if (res != nullptr) {
            count = adldap::ldapApi().count_entries(copy.ldapHandle, res);
            adldap::ldapApi().msgfree(res);
        }
        // Success counts only with exactly one hit: alice's suite entry has no sAMAccountName and
        // must not match. Two hits with status 0 give 999, while a failed search keeps its own
        // status.
        return st == 0 && count != 1 ? 999 : st;
    }

    std::unique_ptr<kvtest::Slapd> dc1_, dc2_;
    std::string dir_, path_;
    void* handle_ = nullptr;
};

// One domain served by two controllers. The text ends with a line end so that tests can append
// further options.
inline const char* kTwoHosts = "primary-domain = corp.test|127.0.0.2|127.0.0.3\nmax-connections-per-ad-domain = 2\n";

}  // namespace adtest

#endif
