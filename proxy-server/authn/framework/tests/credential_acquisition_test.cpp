// Credential acquisition against a real policy store (made with policyctl)
// through the authentication framework: password logins and the refusals
// made before the framework is asked, the unauthenticated credential's
// address attributes, delegated and external-authentication credentials,
// password changes.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "authn/authn_creds.h"
#include "authn/road_authn.h"
#include "credscache/KXCredsCacheEntry.h"
#include "dvweb/thread_data.h"
#include "http/http_header_table.h"
#include "http/http_request.h"
#include "http/server/h_s_t.h"
#include "ias_msgs.h"
#include "kvtest/authn_store.h"
#include "kv/kv_creds_share.h"
#include "server/config/kx_config.h"
#include "settings_guard.h"
#include "wad_msgs.h"
#include "webcore/nvlist.h"
#include "wwa_msgs.h"

namespace {

using kvtest::attribute;

using authn_test::SettingsGuard;

// Each test gets its own store with three accounts. Failed logins are counted per account, so
// tests use different users where a failure must not add to another's.
class Acquisition : public kvtest::AuthnStore {
  protected:
    void SetUp() override {
        AuthnStore::SetUp();
        addUser("alice", "alice-pw-1");
        addUser("bob", "bob-pw-1");
        addUser("carol", "carol-pw-1");
        start();
        // An empty table adds no mechanisms of a test's own; a test that needs one calls initTable
        // again.
        ASSERT_EQ(kvtest::initTable({}), 0u);
        h_.client_ident.client_address = "10.1.2.3";
        h_.user_agent = const_cast<char*>("TestAgent/1.0");
    }
    void TearDown() override {
        // What the requests left on h_ is freed before the store goes.
        hfreeall(&h_);
        AuthnStore::TearDown();
    }

    // A password login through get_user_pwd_cred: the principal ("" without a
    // credential) and the status.
    std::pair<std::string, unsigned long> login(const char* user, const char* password) {
        // The status starts non-zero, so a login that writes none does not look like a success.
        // The credential is deleted here, and only its principal is returned.
        unsigned long status = 1;
        azn_creds_h_t creds = get_user_pwd_cred(&h_, user, nullptr, password, 0x10, 0, &status);
        std::string principal = creds != 0 ? attribute(creds, azn_cred_principal_name) : "";
        if (creds != 0) azn_creds_delete(&creds);
        return {principal, status};
    }

    SettingsGuard settings_;
    h_s_t h_;
};

// Shows which refusals are made before the framework is asked and which come from it. The
// difference matters because only the framework's refusals count toward the lock.
TEST_F(Acquisition, PasswordLoginsAndRefusalsBeforeTheFramework) {
    struct Case {
        const char* label;
        int allowEmpty;
        int refuseTrailingBlank;
        const char* user;
        const char* password;
        unsigned long status;
        const char* principal;
    };
    // With the trailing-blank check on, "alice " gets QNFIA0202E at once; with it off, the name
    // reaches the store, matches no account and gets QNFIA0200E. An empty name has no last
    // character to test, so it passes the check and fails later.
    const Case cases[] = {
        {"right password", 0, 0, "alice", "alice-pw-1", 0, "alice"},
        {"wrong password", 0, 0, "bob", "nope", QNFIA0200E, ""},
        {"unknown user looks alike", 0, 0, "carol", "nope", QNFIA0200E, ""},
        {"empty password refused here", 0, 0, "alice", "", QNFIA0200E, ""},
        {"no password refused here", 0, 0, "alice", nullptr, QNFIA0200E, ""},
        {"trailing blank refused here", 0, 1, "alice ", "alice-pw-1", QNFIA0202E, ""},
        {"trailing tab refused here", 0, 1, "alice\t", "alice-pw-1", QNFIA0202E, ""},
        {"trailing blank let through", 0, 0, "alice ", "alice-pw-1", QNFIA0200E, ""},
        {"empty user name is not this check's", 0, 1, "", "x", QNFIA0200E, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        kxcfg.forms_allow_empty_form_fields = c.allowEmpty;
        kxcfg.server_disallow_trailing_spaced_usernames = c.refuseTrailingBlank;
        const auto [principal, status] = login(c.user, c.password);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(principal, c.principal);
    }
    // The refusals made before the framework never counted against alice
    // (three failures lock an account of this store); bob's did once.
    EXPECT_EQ(login("alice", "alice-pw-1").second, 0u);
}

// An allowed empty password must still fail. It goes to the framework as a text of 34 capitals and
// underscores that no account has as its password.
TEST_F(Acquisition, EmptyPasswordGoesAsAPlaceholderThatNoAccountHolds) {
    const std::string placeholder = authn_placeholder_password();
    ASSERT_EQ(placeholder.size(), 34u);
    for (char c : placeholder)
        EXPECT_TRUE(std::isupper(static_cast<unsigned char>(c)) || c == '_') << placeholder;
    kxcfg.forms_allow_empty_form_fields = 1;
    // The framework is asked: the failures count, and the third locks.
    EXPECT_EQ(login("alice", "").second, QNFIA0200E);
    // A null password is treated like an empty one and counts as the second failure, so the next
    // one locks the account.
    EXPECT_EQ(login("alice", nullptr).second, QNFIA0200E);
    EXPECT_EQ(login("alice", "").second, QNFIA0306E);
}

// A right password can come with a status that is not 0, so callers must look at both the status
// and the credential, and delete the credential even when the status reports an error.
TEST_F(Acquisition, AccountStatesOfARightPassword) {
    // An expiry one second in the past makes the password expired from the start. The running
    // store sees the change only after reload.
    ASSERT_EQ(policyctl({"account", "bob", "--password-expires", "-1s"}), 0);
    reload();
    unsigned long status = 1;
    azn_creds_h_t creds = get_user_pwd_cred(&h_, "bob", nullptr, "bob-pw-1", 0x10, 0, &status);
    EXPECT_EQ(status, QNFIA0204E);
    ASSERT_NE(creds, 0u) << "an expired password still gives its credential";
    azn_creds_delete(&creds);

    // The expiry lies far ahead, but the warning period of 36500 days, about a hundred years, is
    // longer than the time left. The warning is therefore due on whatever day the test runs.
    ASSERT_EQ(policyctl({"account", "alice", "--password-expires", "@4102444800",
                         "--password-warning", "36500d"}),
              0);
    reload();
    creds = get_user_pwd_cred(&h_, "alice", nullptr, "alice-pw-1", 0x10, 0, &status);
    ASSERT_EQ(status, 0u);
    azn_creds_delete(&creds);
    EXPECT_GT(h_.password_expire_secs, 0) << "the warning period shows on the page as EXPIRE_SECS";
}

// The setting changes only how the third failure is reported; the first two look the same either
// way. Each case uses an account of its own, as its three failures lock it.
TEST_F(Acquisition, LockOutNoticeEarlyOrLate) {
    struct Case {
        const char* user;
        int late;
        unsigned long third;
    };
    const Case cases[] = {{"bob", 0, QNFIA0306E}, {"carol", 1, QNFIA0233E}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        kxcfg.server_late_lockout_notification = c.late;
        EXPECT_EQ(login(c.user, "x").second, QNFIA0200E);
        EXPECT_EQ(login(c.user, "x").second, QNFIA0200E);
        EXPECT_EQ(login(c.user, "x").second, c.third);
    }
}

// The credential comes from the thread's prepared one, and the support level decides in which
// forms the client's address is put on it.
TEST_F(Acquisition, UnauthenticatedCredentialCarriesTheAddressByIpSupportLevel) {
    // The worker thread's prepared credential.
    ASSERT_EQ(thread_data_setup(), 0);
    ASSERT_EQ(thread_data_setup_me(), 0);
    ytauthn_authn_info_t info{};
    azn_creds_h_t prepared = 0;
    unsigned long status = 1;
    ytauthn_authenticate3("unauthenticated", &info, &prepared, nullptr, &status, nullptr);
    ASSERT_EQ(status, 0u);
    // The thread slot holds a pointer to the handle, not the handle itself, so the handle needs a
    // cell of its own. The test can then exchange the credential by writing to the cell.
    auto* held = static_cast<azn_creds_h_t*>(std::malloc(sizeof(azn_creds_h_t)));
    *held = prepared;
    thread_data_set_mydata(0, held, nullptr);

    struct Case {
        int level;
        const char* address;
        int ipv6;
        const char* ipAddress;
        const char* family;
        const char* binary;
        const char* text;
    };
    const Case cases[] = {
        {0, "10.1.2.3", 0, "<none>", "<none>", "<none>", "<none>"},
        // The 32-bit value as it lies in memory: last octet first.
        {1, "10.1.2.3", 0, "0x0302010a", "<none>", "<none>", "<none>"},
        {2, "10.1.2.3", 0, "<none>", "AF_INET", "0x0a010203", "10.1.2.3"},
        {3, "10.1.2.3", 0, "0x0302010a", "AF_INET", "0x0a010203", "10.1.2.3"},
        // Another client of the same thread: its own address bytes, not the
        // last client's.
        {3, "192.168.0.9", 0, "0x0900a8c0", "AF_INET", "0xc0a80009", "192.168.0.9"},
        {3, "2001:db8::7", 1, "<none>", "AF_INET6", "<none>", "2001:db8::7"},
        {3, "10.1.2.3", 0, "0x0302010a", "AF_INET", "0x0a010203", "10.1.2.3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.address) + " level " + std::to_string(c.level));
        // Each case on a fresh prepared credential.
        azn_creds_h_t fresh = 0;
        ytauthn_authenticate3("unauthenticated", &info, &fresh, nullptr, &status, nullptr);
        // The old credential goes only after its successor is made, and the cell stays where it
        // is, so the slot's pointer remains valid.
        azn_creds_delete(held);
        *held = fresh;
        kxcfg.ip_support_level = c.level;
        h_.client_ident.client_address = c.address;
        // The flag, not the look of the address, tells the family, so it has to change along with
        // the address.
        h_.client_ident.is_ipv6 = c.ipv6;
        azn_creds_h_t creds = get_unauth_cred(&h_, &status);
        ASSERT_NE(creds, 0u);
        EXPECT_NE(creds, *held) << "a copy, never the thread's own";
        EXPECT_EQ(attribute(creds, azn_cred_principal_name), "unauthenticated");
        EXPECT_EQ(attribute(creds, azn_cred_browser_info), "TestAgent/1.0");
        EXPECT_EQ(attribute(creds, azn_cred_qop_info), "None");
        EXPECT_EQ(attribute(creds, azn_cred_ip_address), c.ipAddress);
        EXPECT_EQ(attribute(creds, azn_cred_ip_family), c.family);
        EXPECT_EQ(attribute(creds, azn_cred_network_address_bin), c.binary);
        EXPECT_EQ(attribute(creds, azn_cred_network_address_str), c.text);
        azn_creds_delete(&creds);
    }
    azn_creds_delete(held);
    // The slot is cleared before the cell is freed, or the thread would keep a pointer to freed
    // memory.
    thread_data_set_mydata(0, nullptr, nullptr);
    std::free(held);

    // A thread without a prepared credential asks the framework.
    azn_creds_h_t creds = get_unauth_cred(&h_, &status);
    // With the slot empty the same call still gives an anonymous credential; the prepared one only
    // spares the trip to the framework.
    ASSERT_NE(creds, 0u);
    EXPECT_EQ(attribute(creds, azn_cred_principal_name), "unauthenticated");
    azn_creds_delete(&creds);
}

// Workers of one thread take turns, each with its own prepared credential:
// every request reads its own worker's prepared credential with its own
// values over it, also when a worker's values or its prepared credential
// change between its requests.
TEST_F(Acquisition, WorkersTakingTurnsEachReadTheirOwnPreparedCredential) {
    ASSERT_EQ(thread_data_setup(), 0);
    ASSERT_EQ(thread_data_setup_me(), 0);
    ytauthn_authn_info_t info{};
    unsigned long status = 1;
    // The mark is an attribute that no request sets, so finding it on a request's credential
    // proves which prepared credential that one was made from.
    auto prepare = [&](const char* mark) {
        azn_creds_h_t made = 0;
        ytauthn_authenticate3("unauthenticated", &info, &made, nullptr, &status, nullptr);
        EXPECT_EQ(status, 0u);
        EXPECT_EQ(azn_creds_set_attr_value_string(made, 0, "worker_mark", mark), 0u);
        return made;
    };
    auto* held = static_cast<azn_creds_h_t*>(std::malloc(sizeof(azn_creds_h_t)));
    azn_creds_h_t first = prepare("first");
    azn_creds_h_t second = prepare("second");
    kxcfg.ip_support_level = 3;
    // Puts the worker's credential into the shared cell, as a change of turn would, then reads
    // back the mark, the agent and the address together. A mix of two workers would show in the
    // joined text.
    auto request = [&](azn_creds_h_t* worker, const char* agent, const char* address) {
        *held = *worker;
        thread_data_set_mydata(0, held, nullptr);
        h_.user_agent = const_cast<char*>(agent);
        h_.client_ident.client_address = address;
        unsigned long st = 1;
        azn_creds_h_t creds = get_unauth_cred(&h_, &st);
        EXPECT_EQ(st, 0u);
        const std::string seen = attribute(creds, "worker_mark") + " " + attribute(creds, azn_cred_browser_info) +
                                 " " + attribute(creds, azn_cred_network_address_str);
        // Deleted before the next request, so whatever is remembered between turns is the thread's
        // and not the test's.
        azn_creds_delete(&creds);
        return seen;
    };
    // The first turn can only fill what the thread keeps; the later ones find it filled by both
    // workers.
    for (int turn = 0; turn < 3; ++turn) {
        SCOPED_TRACE(turn);
        EXPECT_EQ(request(&first, "A/1", "10.0.0.1"), "first A/1 10.0.0.1");
        EXPECT_EQ(request(&second, "B/1", "10.0.0.2"), "second B/1 10.0.0.2");
    }
    // First only the agent changes, then only the address: either one alone must be enough to get
    // a new value.
    EXPECT_EQ(request(&first, "A/2", "10.0.0.1"), "first A/2 10.0.0.1");
    EXPECT_EQ(request(&first, "A/2", "10.0.0.3"), "first A/2 10.0.0.3");
    // The worker's prepared credential made again: the new one is read.
    azn_creds_delete(&first);
    // The new credential may well get the old one's handle, so a result remembered by handle alone
    // would still say "first".
    first = prepare("renewed");
    EXPECT_EQ(request(&first, "A/2", "10.0.0.3"), "renewed A/2 10.0.0.3");
    // Renewing one worker's credential must leave the other's result as it was.
    EXPECT_EQ(request(&second, "B/1", "10.0.0.2"), "second B/1 10.0.0.2");
    thread_data_set_mydata(0, nullptr, nullptr);
    std::free(held);
    azn_creds_delete(&first);
    azn_creds_delete(&second);
}

// The workers of a thread hold one prepared credential, and the clients of
// the thread take turns: each request reads its own client's values, also
// when more clients take turns than the thread keeps credentials for.
TEST_F(Acquisition, ClientsTakingTurnsOverOnePreparedCredentialEachReadTheirOwnValues) {
    ASSERT_EQ(thread_data_setup(), 0);
    ASSERT_EQ(thread_data_setup_me(), 0);
    ytauthn_authn_info_t info{};
    unsigned long status = 1;
    azn_creds_h_t prepared = 0;
    ytauthn_authenticate3("unauthenticated", &info, &prepared, nullptr, &status, nullptr);
    ASSERT_EQ(status, 0u);
    auto* held = static_cast<azn_creds_h_t*>(std::malloc(sizeof(azn_creds_h_t)));
    *held = prepared;
    thread_data_set_mydata(0, held, nullptr);
    kxcfg.ip_support_level = 3;
    // Differs from the test above in that the cell stays untouched here; only the client's values
    // change from call to call.
    auto request = [&](const char* agent, const char* address) {
        h_.user_agent = const_cast<char*>(agent);
        h_.client_ident.client_address = address;
        unsigned long st = 1;
        azn_creds_h_t creds = get_unauth_cred(&h_, &st);
        EXPECT_EQ(st, 0u);
        const std::string seen =
            attribute(creds, azn_cred_browser_info) + " " + attribute(creds, azn_cred_network_address_str);
        azn_creds_delete(&creds);
        return seen;
    };
    // Two clients, then more than the thread keeps (eight), in turn.
    for (const int clients : {2, 11}) {
        for (int turn = 0; turn < 3; ++turn) {
            for (int client = 0; client < clients; ++client) {
                const std::string agent = "C/" + std::to_string(client);
                const std::string address = "10.0.1." + std::to_string(client + 1);
                SCOPED_TRACE(std::to_string(clients) + " clients, turn " + std::to_string(turn));
                EXPECT_EQ(request(agent.c_str(), address.c_str()), agent + " " + address);
            }
        }
    }
    // Same order as above: clear the slot, then free the cell.
    thread_data_set_mydata(0, nullptr, nullptr);
    std::free(held);
    azn_creds_delete(&prepared);
}

// Every anonymous request shares the thread's prepared credential and reads
// its own connection values over it, in an authorization rule too; what one
// request does to its credential stays its own.
TEST_F(Acquisition, SharedUnauthenticatedCredentialGivesEachRequestItsOwnValues) {
    // The ACL lets anonymous users read below /Vortane, so the rule on /Vortane/agent alone
    // decides there. It asks for the agent and the address together, which ties the decision to
    // the values laid over the shared credential.
    const std::vector<std::vector<std::string>> setup = {
        {"acl", "create", "open"},
        {"acl", "set", "open", "any-other", "Tr"},
        {"acl", "set", "open", "unauthenticated", "Tr"},
        {"acl", "attach", "/Vortane", "open"},
        {"rule", "create", "agent-rule", "--match", std::string(azn_cred_browser_info) + "=Good/1.0", "--match",
         std::string(azn_cred_network_address_str) + "=10.0.0.1"},
        {"pop", "create", "p-agent", "--rule", "agent-rule"},
        {"pop", "attach", "/Vortane/agent", "p-agent"},
    };
    // The order of the rows matters: an object is created before it is set or attached.
    for (const auto& args : setup) ASSERT_EQ(policyctl(args), 0) << args[0] << " " << args[1] << " " << args[2];
    reload();

    ASSERT_EQ(thread_data_setup(), 0);
    ASSERT_EQ(thread_data_setup_me(), 0);
    ytauthn_authn_info_t info{};
    azn_creds_h_t prepared = 0;
    unsigned long status = 1;
    ytauthn_authenticate3("unauthenticated", &info, &prepared, nullptr, &status, nullptr);
    ASSERT_EQ(status, 0u);
    auto* held = static_cast<azn_creds_h_t*>(std::malloc(sizeof(azn_creds_h_t)));
    *held = prepared;
    thread_data_set_mydata(0, held, nullptr);
    // Kept for the end of the test, to show that none of the requests wrote into the prepared
    // credential.
    const std::string preparedAgent = attribute(prepared, azn_cred_browser_info);
    const std::string preparedAddress = attribute(prepared, azn_cred_network_address_str);
    kxcfg.ip_support_level = 3;

    auto request = [this](const char* agent, const char* address) {
        h_.user_agent = const_cast<char*>(agent);
        h_.client_ident.client_address = address;
        unsigned long st = 1;
        azn_creds_h_t creds = get_unauth_cred(&h_, &st);
        EXPECT_EQ(st, 0u);
        return creds;
    };
    // The answer starts at -1, so a call that leaves it unset does not pass for a permission.
    auto allowed = [](azn_creds_h_t creds) {
        int permission = -1;
        EXPECT_EQ(azn_decision_access_allowed(creds, "/Vortane/agent/page", "r", &permission), 0u);
        return permission == AZN_C_PERMITTED;
    };
    // Both alive at once, as two requests of two workers' turns would be.
    azn_creds_h_t good = request("Good/1.0", "10.0.0.1");
    azn_creds_h_t other = request("Other/2.0", "10.0.0.2");
    azn_creds_h_t wrongAddress = request("Good/1.0", "10.0.0.3");
    ASSERT_NE(good, 0u);
    ASSERT_NE(other, 0u);
    // Each refused request fails on one value only: "Other/2.0" has the wrong agent, and the third
    // has the right agent but comes from 10.0.0.3.
    EXPECT_TRUE(allowed(good));
    EXPECT_FALSE(allowed(other));
    EXPECT_FALSE(allowed(wrongAddress));
    EXPECT_EQ(attribute(good, azn_cred_browser_info), "Good/1.0");
    EXPECT_EQ(attribute(other, azn_cred_browser_info), "Other/2.0");
    EXPECT_EQ(attribute(other, azn_cred_network_address_str), "10.0.0.2");
    EXPECT_EQ(attribute(other, azn_cred_principal_name), "unauthenticated");

    // A request without a User-Agent sees none of an earlier request's.
    azn_creds_h_t bare = request(nullptr, "10.0.0.1");
    // Without an agent of its own the request shows what the prepared credential holds, although
    // three requests with agents came before it.
    EXPECT_EQ(attribute(bare, azn_cred_browser_info), preparedAgent);
    EXPECT_FALSE(allowed(bare));

    // A request that changes its credential changes nobody else's: the one
    // it was given may be shared and refuses the change, so it changes a
    // copy of its own.
    azn_creds_h_t again = request("Other/2.0", "10.0.0.2");
    EXPECT_EQ(again, other) << "the same client's requests share one credential";
    // The shared credential has to refuse the write; if it went through, the holder of "other"
    // would see "Good/1.0" as well.
    EXPECT_EQ(azn_error_major(azn_creds_set_attr_value_string(again, 0, azn_cred_browser_info, "Good/1.0")),
              AZN_S_FAILURE);
    // Gives up this request's hold only: "other" has the same handle and is still used below.
    azn_creds_delete(&again);
    // The way to a credential that may be changed: copy first, then give back the shared one and
    // keep the copy in its place.
    auto own = [](azn_creds_h_t* creds) {
        azn_creds_h_t copy = 0;
        ASSERT_EQ(azn_creds_copy(*creds, &copy), 0u);
        azn_creds_delete(creds);
        *creds = copy;
    };
    own(&other);
    own(&good);
    // The two copies trade roles: "other" gets the values the rule asks for and is allowed, while
    // "good" loses its agent and is refused. The decision thus reads the credential it is given,
    // not the connection.
    ASSERT_EQ(azn_creds_set_attr_value_string(other, 0, azn_cred_browser_info, "Good/1.0"), 0u);
    ASSERT_EQ(azn_creds_set_attr_value_string(other, 0, azn_cred_network_address_str, "10.0.0.1"), 0u);
    ASSERT_EQ(azn_creds_set_attr_value_string(good, 0, azn_cred_browser_info, "Forged/9"), 0u);
    EXPECT_TRUE(allowed(other));
    EXPECT_FALSE(allowed(good));
    // Neither another request's credential nor the prepared one has changed, though both started
    // from the same shared values.
    EXPECT_EQ(attribute(wrongAddress, azn_cred_browser_info), "Good/1.0");
    EXPECT_EQ(attribute(bare, azn_cred_browser_info), preparedAgent);
    EXPECT_EQ(attribute(*held, azn_cred_browser_info), preparedAgent);
    EXPECT_EQ(attribute(*held, azn_cred_network_address_str), preparedAddress);
    // A request made after the changes must start from clean values too.
    azn_creds_h_t next = request("Next/3.0", "10.0.0.4");
    EXPECT_EQ(attribute(next, azn_cred_browser_info), "Next/3.0");
    EXPECT_EQ(attribute(next, azn_cred_network_address_str), "10.0.0.4");

    // Each request's credential is deleted once, the two copies included, and then the prepared
    // one.
    for (azn_creds_h_t* c : {&good, &other, &wrongAddress, &bare, &next}) azn_creds_delete(c);
    azn_creds_delete(held);
    thread_data_set_mydata(0, nullptr, nullptr);
    std::free(held);
}

// The exported form of alice's credential, as a front-end proxy forwards it.
std::string exported_alice(h_s_t* h) {
    // Logs alice in for real, so the exported text comes from a credential of this store and is
    // not made up. She must still have her first password when this runs.
    unsigned long status = 1;
    azn_creds_h_t creds = get_user_pwd_cred(h, "alice", nullptr, "alice-pw-1", 0x10, 0, &status);
    EXPECT_EQ(status, 0u);
    azn_buffer_t pac = nullptr;
    EXPECT_EQ(azn_creds_get_pac(creds, nullptr, &pac), 0u);
    // Built with the buffer's length and copied before the buffer is released.
    std::string text(static_cast<const char*>(pac->value), pac->length);
    azn_release_buffer(&pac);
    azn_creds_delete(&creds);
    return text;
}

// The header has the form "name,credential". Each way it can be incomplete or altered must end
// without a credential, not with an anonymous one.
TEST_F(Acquisition, DelegatedCredentialFromTheForwardedHeader) {
    const std::string pac = exported_alice(&h_);
    std::string tampered = pac;
    // Changes one character in the middle. An 'A' becomes 'B' and anything else becomes 'A', so
    // the text differs whatever stood there, while its length stays the same.
    tampered[tampered.size() / 2] = tampered[tampered.size() / 2] == 'A' ? 'B' : 'A';
    struct Case {
        const char* label;
        std::string header;  // empty: none
        const char* principal;
    };
    const Case cases[] = {
        {"no header", "", ""},
        {"no comma", pac, ""},
        {"nothing after the comma", "front-end,", ""},
        {"tampered", "front-end," + tampered, ""},
        {"forwarded", "front-end," + pac, "alice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        HTTPRequest request;
        // For the first row the header is left out entirely; an empty header would be another
        // case.
        if (!c.header.empty()) request.headers.put(HDR_YT_CREDS, c.header.c_str());
        azn_creds_h_t creds = get_delegate_cred(&h_, &request);
        EXPECT_EQ(creds != 0 ? attribute(creds, azn_cred_principal_name) : "", c.principal);
        if (creds != 0) azn_creds_delete(&creds);
    }
}

// Name and value are duplicated because the list takes them over; the tests free nothing but the
// list.
nvlist_s_t* eai_list(std::initializer_list<std::pair<const char*, std::string>> items) {
    nvlist_s_t* list = nvlist_malloc(4);
    for (const auto& [name, value] : items) nvlist_set(list, strdup(name), strdup(value.c_str()));
    return list;
}

// The data arrives as either a user id or an exported credential. The rows cover what is refused
// before the framework is asked and how the session's earlier identity limits the new one.
TEST_F(Acquisition, ExternalAuthenticationDataBeforeAndAroundTheFramework) {
    const std::string pac = exported_alice(&h_);
    unsigned long status = 1;
    azn_creds_h_t bob = get_user_pwd_cred(&h_, "bob", nullptr, "bob-pw-1", 0x10, 0, &status);
    ASSERT_NE(bob, 0u);
    azn_creds_h_t unauthenticated = get_unauth_cred(&h_, &status);
    ASSERT_NE(unauthenticated, 0u);
    // Two levels means 0 and 1, so the "2" in the second row is the first one past the end.
    kxcfg.authentication_levels_stanza.count = 2;

    struct Case {
        const char* label;
        nvlist_s_t* list;
        azn_creds_h_t existing;
        int verify;
        unsigned long status;
        const char* principal;
    };
    // With verification on, alice's credential is refused in bob's session but accepted where the
    // session was anonymous, since there is no user to differ from. With it off, the session's
    // user is not compared at all.
    const Case cases[] = {
        {"no user id: nothing", eai_list({}), 0, 0, 0, ""},
        {"level not configured", eai_list({{"eai_user_id", "alice"}, {"eai_auth_level", "2"}}), 0,
         0, QNFWA1071E, ""},
        {"exported credential", eai_list({{"eai_pac", pac}}), 0, 0, 0, "alice"},
        {"bad exported credential", eai_list({{"eai_pac", "garbage"}}), 0, 0, QNFWA2076E, ""},
        {"another user than the session's", eai_list({{"eai_pac", pac}}), bob, 1, QNFAD0449E, ""},
        {"the session was unauthenticated", eai_list({{"eai_pac", pac}}), unauthenticated, 1, 0,
         "alice"},
        {"identity not verified", eai_list({{"eai_pac", pac}}), bob, 0, 0, "alice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        kxcfg.eai_eai_verify_user_identity = c.verify;
        azn_creds_h_t creds = get_EAI_cred(&h_, c.existing, c.list, &status);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(creds != 0 ? attribute(creds, azn_cred_principal_name) : "", c.principal);
        if (creds != 0) azn_creds_delete(&creds);
        // Each row owns its list and is visited once, so the list can be freed here.
        nvlist_free(c.list);
    }
    // The count was raised without rows behind it and must not remain for other tests.
    kxcfg.authentication_levels_stanza.count = 0;
    azn_creds_delete(&bob);
    azn_creds_delete(&unauthenticated);
}

// The rows follow the order of the checks: complete form, known method, equal repetition, and only
// then the store.
TEST_F(Acquisition, PasswordChangeChecksItsFormBeforeTheStore) {
    unsigned long status = 1;
    // Both classes need their setup before the first entry can be made, the base class first.
    KXCacheEntry::setup(&status);
    KXCredsCacheEntry::setup(&status);
    ASSERT_EQ(status, 0u);
    std::unique_ptr<KXCredsCacheEntry> entry(KXCredsCacheEntry::getNewEntry(&status));
    std::unique_ptr<KXCredsCacheEntry> noCredential(KXCredsCacheEntry::getNewEntry(&status));
    ASSERT_EQ(status, 0u);
    // The entry takes the credential over. It is what tells the password change which login method
    // to use; the second entry goes without and gets QNFWA1071E.
    entry->setCredsNoCopy(get_user_pwd_cred(&h_, "alice", nullptr, "alice-pw-1", 0x10, 0, &status));
    ASSERT_EQ(status, 0u);
    struct Case {
        const char* label;
        KXCredsCacheEntry* entry;
        const char* old;
        const char* fresh;
        const char* again;
        unsigned long status;
    };
    // The successful change has to stay last, as the rows before it count on the old password. The
    // repetition is compared with case, so "NEW-pw-22" does not match "new-pw-22".
    const Case cases[] = {
        {"missing old", entry.get(), "", "new-pw-22", "new-pw-22", QNFWA2027E},
        {"missing repetition", entry.get(), "alice-pw-1", "new-pw-22", nullptr, QNFWA2027E},
        {"no method known", noCredential.get(), "alice-pw-1", "new-pw-22", "new-pw-22", QNFWA1071E},
        {"differ only in case", entry.get(), "alice-pw-1", "new-pw-22", "NEW-pw-22", QNFWA2028E},
        {"wrong old password", entry.get(), "nope", "new-pw-22", "new-pw-22", QNFIA0200E},
        {"changed", entry.get(), "alice-pw-1", "new-pw-22", "new-pw-22", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        chpass_request(&h_, "alice", c.old, c.fresh, c.again, c.entry, &status);
        EXPECT_EQ(status, c.status);
    }
    // Proves that the store itself changed: the new password logs in and the old one no longer
    // does.
    EXPECT_EQ(login("alice", "new-pw-22").second, 0u);
    EXPECT_EQ(login("alice", "alice-pw-1").second, QNFIA0200E);
}

// The user is found through the subject's common name: "CN=Alice,O=Test CA" logs in as alice, and
// a subject without a CN gives nobody.
TEST_F(Acquisition, ClientCertificateSubjectNamesTheUser) {
    // The module is loaded from the build tree, so the test needs this variable from whoever runs
    // it.
    const char* binaries = std::getenv("KV_TEST_BINARY_DIR");
    ASSERT_NE(binaries, nullptr);
    const std::string module =
        std::string(binaries) + "/web-runtime/authn/modules/tlsauthn/libtlsauthn.so";
    // Replaces the fixture's empty table with one that knows the certificate mechanism.
    ASSERT_EQ(kvtest::initTable({{"cert-ssl", module}}), 0u);
    const unsigned char der[] = {0x30, 0x00};
    struct Case {
        const char* label;
        const char* subject;  // null: no subject element
        bool legacy;          // "cert-cdas" configured: the DER body alone
        bool ok;
        const char* principal;
    };
    const Case cases[] = {
        {"subject of the test CA's certificate", "CN=Alice,O=Test CA", false, true, "alice"},
        {"no subject", nullptr, false, false, ""},
        {"no common name", "O=Test CA", false, false, ""},
        {"legacy mechanism not configured", "CN=Alice,O=Test CA", true, false, ""},
    };
    // One row is enough to make the legacy mechanism look configured. The framework's table has no
    // such mechanism, so the login fails even with a good subject.
    std::vector<config_stanza_entry_t> legacyStanza(1);
    legacyStanza[0].name = const_cast<char*>("cert-cdas");
    legacyStanza[0].value = const_cast<char*>("libnothing.so");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Set anew for each row, so the legacy entry affects its own row only.
        kxcfg.authentication_mechanisms_stanza =
            c.legacy ? kvlist_s_t{nullptr, 1, legacyStanza.data(), legacyStanza.data() + 1}
                     : kvlist_s_t{};
        // The first element carries the certificate's body and the second its subject. For the row
        // without a subject the count passed below is 1, so the second element is not read.
        ytauthn_cert_element_t elements[] = {
            {600, const_cast<unsigned char*>(der), sizeof der},
            {616, const_cast<char*>(c.subject),
             c.subject != nullptr ? static_cast<uint32_t>(std::strlen(c.subject)) : 0u}};
        unsigned long status = 1;
        azn_creds_h_t creds =
            get_cert_cred(&h_, 0, elements, c.subject != nullptr ? 2 : 1, &status);
        // Only success or failure is compared here, since the rows do not name the error a refusal
        // gives.
        EXPECT_EQ(status == 0, c.ok) << std::hex << status;
        EXPECT_EQ(creds != 0 ? attribute(creds, azn_cred_principal_name) : "", c.principal);
        if (creds != 0) azn_creds_delete(&creds);
    }
    // The stanza may still point into legacyStanza, which ends with this test.
    kxcfg.authentication_mechanisms_stanza = {};
}

// Several statuses share a name, so the map cannot be read backwards. A status without a name of
// its own, 0 and the expired password among them, gives "application specific" and not null.
TEST(PasswordChangeReason, NamesOfTheStatuses) {
    const std::pair<unsigned long, const char*> cases[] = {
        {QNFIA0200E, "authenticationFailure"},
        {QNFIA0201E, "authenticationFailure"},
        {QNFIA0202E, "invalidUserName"},
        {QNFIA0205E, "accountExpired"},
        {QNFIA0300E, "policyViolation"},
        {QNFIA0302E, "policyViolation"},
        {QNFIA0301E, "passwordNumCharViolation"},
        {QNFIA0303E, "passwordMaxRepeated"},
        {QNFIA0304E, "passwordMinAlphabetic"},
        {QNFIA0305E, "passwordMinSpecial"},
        {QNFIA0306E, "accountLockedOutMaxLoginFail"},
        {0, "application specific"},
        {QNFIA0204E, "application specific"},
    };
    for (const auto& [status, name] : cases)
        EXPECT_STREQ(map_chpass_fail_reason(status), name) << status;
}

}  // namespace
