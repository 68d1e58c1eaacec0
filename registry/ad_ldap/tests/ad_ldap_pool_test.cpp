// The adapter's connection pools against two real directories standing for
// the domain controllers 127.0.0.2 and 127.0.0.3 on the well-known ports:
// a third borrower of a pool of two waits, a stopped controller fails over
// to the next, a reset while a connection is lent, a pool that is down
// recovers, and the global catalog names a user's domain.
#include "ad_ldap_fixture.h"

namespace {

using adtest::kBindPassword;
using adtest::kTwoHosts;
using adtest::waitFor;
using adldap::Lent;
using AdPool = adtest::AdDirectory;


// Both connections of the pool exist as soon as start() returns, so from then on this test only
// moves two slots between borrowers. A borrower that finds both lent blocks until one is given
// back, while a request for a domain without a pool fails at once.
TEST_F(AdPool, AThirdBorrowerWaitsForOneOfTwo) {
    ASSERT_EQ(start(kTwoHosts), 0u);
    EXPECT_EQ(state().connected, 2);
    EXPECT_EQ(state().currentServer, "127.0.0.2");
    EXPECT_FALSE(h().warnings.empty()) << "binds without TLS are warned about";
    std::unique_ptr<Lent> a, b;
    ASSERT_EQ(adldap::ad_ldap_handle_get("alice@corp.test", h(), a), 0u);
    // The two spellings, a dotted domain and a DN after the "@", have to lead to one pool. Were
    // they two pools, this would not use up the second slot and the third borrower below would
    // never wait.
    ASSERT_EQ(adldap::ad_ldap_handle_get("alice@dc=corp,dc=test", h(), b), 0u) << "the DN names the same pool";
    EXPECT_NE(a->poolIndex, b->poolIndex);
    EXPECT_EQ(findAlice(*a), 0u);
    EXPECT_EQ(findAlice(*b), 0u);
    std::unique_ptr<Lent> c;
    // The lambda writes c from another thread, so c must not be read here until third.get() has
    // returned. The null identifier names no domain and still competes for the same two slots.
    auto third = std::async(std::launch::async, [&] { return adldap::ad_ldap_handle_get(nullptr, h(), c); });
    // Waiting for the counter comes first: without it, the timeout checked next could merely mean
    // that the thread had not started yet.
    waitFor([&] { return state().waiters == 1; }, "the third borrower to wait");
    // A wait of zero milliseconds is a poll. It shows that the borrower is still blocked inside
    // the get, not that it has come back with an error.
    EXPECT_EQ(third.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    EXPECT_EQ(state().inUse, 2);
    // The index is copied before the release, because the release empties the caller's pointer.
    const int freed = b->poolIndex;
    ASSERT_EQ(adldap::ad_ldap_handle_release(b, 0), 0u);
    EXPECT_EQ(b, nullptr);
    ASSERT_EQ(third.get(), 0u);
    // Slot a is still lent, so the waiter can only have received the slot just freed: if b held
    // slot 1, c now holds slot 1.
    EXPECT_EQ(c->poolIndex, freed);
    EXPECT_EQ(findAlice(*c), 0u);
    adldap::ad_ldap_handle_release(a, 0);
    adldap::ad_ldap_handle_release(c, 0);
    EXPECT_EQ(state().inUse, 0);

    std::unique_ptr<Lent> none;
    EXPECT_EQ(adldap::ad_ldap_handle_get("alice@east.test", h(), none), 19u) << "an unconfigured domain";
    EXPECT_EQ(none, nullptr);
    // The refused request must not have taken a slot, or the pool would shrink by one with each
    // unknown domain.
    EXPECT_EQ(state().inUse, 0);
}

TEST_F(AdPool, AStoppedControllerFailsOverToTheNext) {
    ASSERT_EQ(start(kTwoHosts), 0u);
    ASSERT_EQ(state().currentServer, "127.0.0.2");
    dc1_->stop();
    // The idle connections still point at the stopped server: the first
    // operation sees the server down and gives its connection back with a
    // reset, as every operation does.
    std::unique_ptr<Lent> a;
    // Lending succeeds although the server is gone, so a get that returns 0 does not promise a
    // live server. The failure shows up as 50 in the first operation.
    ASSERT_EQ(adldap::ad_ldap_handle_get(nullptr, h(), a), 0u);
    EXPECT_EQ(findAlice(*a), 50u);
    // The second argument, 1, asks for the reset. The release itself connects to the next
    // controller and returns 0 because that one answers; with both stopped, the same call returns
    // 50 in the test of a pool that is down.
    EXPECT_EQ(adldap::ad_ldap_handle_release(a, 1), 0u);
    EXPECT_EQ(state().currentServer, "127.0.0.3");
    // One borrower reported the failure, yet both slots are connected again, including the one
    // that was idle at the time.
    EXPECT_EQ(state().connected, 2);
    std::unique_ptr<Lent> b, c;
    ASSERT_EQ(adldap::ad_ldap_handle_get(nullptr, h(), b), 0u);
    // Both slots are borrowed together so that each one is tried. With a single borrower, a slot
    // still tied to the stopped server could go unnoticed.
    ASSERT_EQ(adldap::ad_ldap_handle_get(nullptr, h(), c), 0u);
    EXPECT_EQ(b->currentServer, "127.0.0.3");
    EXPECT_EQ(findAlice(*b), 0u);
    EXPECT_EQ(findAlice(*c), 0u);
    adldap::ad_ldap_handle_release(b, 0);
    adldap::ad_ldap_handle_release(c, 0);
}

TEST_F(AdPool, AResetWhileLentKeepsTheBorrowerAndRemakesItsConnectionLater) {
    ASSERT_EQ(start(kTwoHosts), 0u);
    // The pool counts its resets in generation, and each slot keeps the generation it was made in.
    // The checks are relative to this value, so the number the pool starts with does not matter.
    const int before = state().generation;
    std::unique_ptr<Lent> lent, other;
    ASSERT_EQ(adldap::ad_ldap_handle_get(nullptr, h(), lent), 0u);
    ASSERT_EQ(adldap::ad_ldap_handle_get(nullptr, h(), other), 0u);
    LDAP* const old = lent->ldapHandle;
    // This resets the pool while the other slot is out. That slot cannot be closed under its
    // borrower, so it falls one generation behind and stays usable.
    ASSERT_EQ(adldap::ad_ldap_handle_release(other, 1), 0u);
    EXPECT_EQ(state().generation, before + 1);
    EXPECT_EQ(findAlice(*lent), 0u) << "the lent connection keeps working for its borrower";
    const int index = lent->poolIndex;
    // The 0 asks for no reset, but the slot is remade all the same because its generation is older
    // than the pool's. The pool's own generation does not need to rise again for this.
    ASSERT_EQ(adldap::ad_ldap_handle_release(lent, 0), 0u);
    EXPECT_EQ(state().connected, 2);
    EXPECT_EQ(pool()->slots[index].generation, before + 1) << "made again when given back";
    EXPECT_NE(pool()->slots[index].ld, nullptr);
    (void)old;
    std::unique_ptr<Lent> again;
    ASSERT_EQ(adldap::ad_ldap_handle_get(nullptr, h(), again), 0u);
    EXPECT_EQ(findAlice(*again), 0u);
    adldap::ad_ldap_handle_release(again, 0);
}

TEST_F(AdPool, APoolWithNoServerIsDownUntilOneAnswers) {
    ASSERT_EQ(start(kTwoHosts), 0u);
    dc1_->stop();
    dc2_->stop();
    std::unique_ptr<Lent> a;
    ASSERT_EQ(adldap::ad_ldap_handle_get(nullptr, h(), a), 0u);
    EXPECT_EQ(findAlice(*a), 50u);
    // The reset finds no controller, so the release reports 50 and marks the pool down. The
    // connection still counts as given back, as the inUse check further on shows.
    EXPECT_EQ(adldap::ad_ldap_handle_release(a, 1), 50u);
    EXPECT_TRUE(state().down);
    EXPECT_EQ(adldap::ad_ldap_handle_get(nullptr, h(), a), 50u);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(state().inUse, 0) << "a failed get leaves the counts as they were";
    // Only the second controller returns, so recovery has to get past the first, which is still
    // stopped.
    ASSERT_TRUE(dc2_->restart()) << dc2_->error();
    // No other call on the pool comes between the restart and this get: the get itself finds the
    // server and clears the down state.
    ASSERT_EQ(adldap::ad_ldap_handle_get(nullptr, h(), a), 0u);
    EXPECT_FALSE(state().down);
    EXPECT_EQ(a->currentServer, "127.0.0.3");
    EXPECT_EQ(findAlice(*a), 0u);
    adldap::ad_ldap_handle_release(a, 0);
}

TEST_F(AdPool, StartFailsWhenADomainCannotBeReached) {
    dc1_->stop();
    dc2_->stop();
    EXPECT_EQ(start(kTwoHosts), 50u);
    EXPECT_EQ(handle_, nullptr);
    // A controller has to be running for the next step, since a refusal (23) can only come from a
    // server that answers. With both stopped, the result would be 50 again.
    ASSERT_TRUE(dc2_->restart());
    // A wrong bind password is the directory's refusal, mapped.
    std::ofstream(path_) << "[bexa-registry]\nenabled = yes\nbind-id = kvadmin@corp.test\nbind-pwd = wrong\n"
                         << kTwoHosts;
    // The temporary stream above is closed at the end of its statement, so the file is complete on
    // disk before it is read here.
    EXPECT_EQ(rspi_initialize(&handle_, path_.c_str(), nullptr, nullptr), 23u);
    EXPECT_EQ(handle_, nullptr);
    // A bind identity given by the caller wins over the file's.
    std::string id = "kvadmin@corp.test", pw = kBindPassword;
    // The structure holds a pointer into pw and a length without the terminating zero, so pw has
    // to stay alive and unchanged until the call below is done. The same goes for id.
    bexa_authndata password{0, static_cast<int32_t>(pw.size()), pw.data()};
    bexa_user user{};
    user.user_id = id.data();
    user.authn_data = &password;
    // The file still holds the wrong password, so a result of 0 proves that the caller's identity
    // was used.
    EXPECT_EQ(rspi_initialize(&handle_, path_.c_str(), &user, nullptr), 0u);
    ASSERT_NE(handle_, nullptr);
    EXPECT_EQ(state().currentServer, "127.0.0.3");
}

TEST_F(AdPool, TheGlobalCatalogNamesAUsersDomain) {
    const std::string east = "dc=east,dc=corp,dc=test";
    // bob lives under dc=east although his principal name ends in corp.test, so the domain cannot
    // be read off the name. twin1 and twin2 share one principal name in two domains, which makes
    // that name ambiguous.
    ASSERT_TRUE(dc1_->add("dn: " + east + "\nobjectClass: dcObject\nobjectClass: organization\no: east\ndc: east\n\n" +
                          "dn: cn=bob," + east +
                          "\nobjectClass: user\ncn: bob\nsn: B\nobjectCategory: person\n"
                          "userPrincipalName: bob@corp.test\n\n"
                          "dn: cn=twin1," + east +
                          "\nobjectClass: user\ncn: twin1\nsn: T\nobjectCategory: person\n"
                          "userPrincipalName: twin@corp.test\n\n"
                          "dn: cn=twin2,ou=people,dc=corp,dc=test\nobjectClass: user\ncn: twin2\nsn: T\n"
                          "objectCategory: person\nuserPrincipalName: twin@corp.test\n"))
        << dc1_->error();
    ASSERT_EQ(start("multi-domain = yes\nprimary-domain = corp.test|127.0.0.2\ndomain = east.corp.test|127.0.0.2\n"
                    "max-connections-per-ad-domain = 2\nuse-email-as-user-id = yes\nad-gc-server = 127.0.0.2\n"
                    "ad-gc-port = 3268\n"),
              0u);
    // Unlike the domain pools, which are connected by start(), the catalog's pool is still empty
    // here.
    EXPECT_EQ(adldap::ad_ldap_pool_state(h().gcInfo.pool.get()).connected, 0) << "connected when first lent";
    const struct {
        const char* user;
        unsigned long status;
        const char* domain;
    } cases[] = {
        {"bob@corp.test", 0, "dc=east,dc=corp,dc=test"},
        {"alice@corp.test", 0, "dc=corp,dc=test"},
        {"nobody@corp.test", 30, ""},
        {"twin@corp.test", 72, ""},
        {"*@corp.test", 30, ""},  // escaped: no wildcard
    };
    for (const auto& c : cases) {
        // Both strings are new in each pass, so an expected empty domain means that the failed
        // look-up left no domain behind.
        std::string domain, dn;
        EXPECT_EQ(adldap::ui_gc_get_domain_using_userid(h(), c.user, domain, &dn), c.status) << c.user;
        EXPECT_EQ(domain, c.domain) << c.user;
    }
    const auto gc = adldap::ad_ldap_pool_state(h().gcInfo.pool.get());
    // Five look-ups in a row shared one connection, and each gave it back, the failed ones
    // included.
    EXPECT_EQ(gc.connected, 1);
    EXPECT_EQ(gc.inUse, 0);
    EXPECT_EQ(gc.currentServer, "127.0.0.2");
    // Two concurrent look-ups connect a second slot to the recorded server.
    std::unique_ptr<Lent> a, b;
    ASSERT_EQ(adldap::ad_ldap_gc_handle_get(h(), a), 0u);
    // a is still held, so this get cannot reuse its connection and has to open the second slot.
    ASSERT_EQ(adldap::ad_ldap_gc_handle_get(h(), b), 0u);
    EXPECT_EQ(b->gcCurrentServer, "127.0.0.2");
    EXPECT_EQ(adldap::ad_ldap_pool_state(h().gcInfo.pool.get()).connected, 2);
    adldap::ad_ldap_gc_handle_release(a, 0);
    adldap::ad_ldap_gc_handle_release(b, 0);
    // The east domain has its own pool, chosen by the identifier's domain.
    std::unique_ptr<Lent> e;
    ASSERT_EQ(adldap::ad_ldap_handle_get("bob@east.corp.test", h(), e), 0u);
    EXPECT_EQ(e->currentDomain, east);
    adldap::ad_ldap_handle_release(e, 0);
}

}  // namespace

namespace {

// With usessl the pools connect to port 636 and verify the controller's
// certificate against the configured trust store; no clear-text warning.
TEST_F(AdPool, TlsPoolsVerifyTheControllersAgainstTheTrustStore) {
    // The settings are appended directly to kTwoHosts, which therefore has to end with a newline.
    ASSERT_EQ(start(std::string(kTwoHosts) + "usessl = yes\nssl-keyfile = " + dc1_->caFile() +
                    "\nssl-keyfile-pwd = unused\n"),
              0u);
    EXPECT_TRUE(h().warnings.empty());
    std::unique_ptr<Lent> a;
    ASSERT_EQ(adldap::ad_ldap_handle_get(nullptr, h(), a), 0u);
    EXPECT_EQ(findAlice(*a), 0u);
    adldap::ad_ldap_handle_release(a, 0);
    rspi_terminate(handle_);
    // Cleared so that the null check at the end speaks of the second start and not of the handle
    // just terminated.
    handle_ = nullptr;
    // A trust store that does not hold the controllers' CA: no connection.
    EXPECT_EQ(start(std::string(kTwoHosts) + "usessl = yes\nssl-keyfile = " + kvtest::SlapdPki::get().rogueCertFile() +
                    "\nssl-keyfile-pwd = unused\n"),
              50u);
    EXPECT_EQ(handle_, nullptr);
}

}  // namespace
