// The vault in a real slapd: credential entries made by vaultctl ldif and
// added with ldapadd, read through the registry library's connection and
// the vault calls; a connection lost under a look-up and made again.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "kv/bexa_registry.h"
#include "kv/olq.h"
#include "kv/vyn.h"
#include "kvtest/serving_stall.h"
#include "kvtest/slapd_dir.h"
#include "kvtest/stall_proxy.h"

namespace {

// Runs the vault calls against a slapd whose credentials were sealed by the vaultctl program. The
// fixture makes a store directory, opens the registry adapter on it and adds one user with two
// credentials. A test then gets a connection, binds it to the domain, makes its calls, and closes
// the binding before it releases the handle. The key in the store directory ties the two sides
// together: vaultctl seals with it and the look-ups open with it.
const std::string kPeople = "ou=people,dc=corp,dc=test";

// gtest builds a new fixture object for each test, so the renaming, the restart and the changed
// key of one test do not reach the store directory or the slapd_ object of another.
class VaultLdap : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip or a failure here still leads to TearDown, with store_ empty if the directory was
        // not made yet; that is why TearDown checks it before it removes anything.
        if (slapd_.unavailable()) GTEST_SKIP() << slapd_.error();
        ASSERT_TRUE(slapd_.ok()) << slapd_.error();
        char pattern[] = "/tmp/kvvault-ldap-XXXXXX";
        store_ = ::mkdtemp(pattern);
        std::ofstream(store_ + "/users.conf") << "";
        // The stream is a temporary, closed at the end of the statement, so the text is on disk
        // before the adapter opens the directory.
        std::ofstream(store_ + "/registry.conf") << slapd_.stubRegistryConf();
        ASSERT_EQ(kvreg_adapter_open(store_.c_str(), nullptr), 0u);
        ASSERT_TRUE(slapd_.add("dn: uid=dave," + kPeople +
                               "\nobjectClass: inetOrgPerson\nuid: dave\ncn: Dave\nsn: Doe\n"))
            << slapd_.error();
        // Order matters: the first call also adds the user's vault entry, under which both
        // credentials live. The second leaves that entry out, since a directory refuses to add an
        // entry that is already there.
        ASSERT_TRUE(credential("dave", "r:backend", "dave-at-backend", "Back end pw 1", true));
        ASSERT_TRUE(credential("dave", "g:farm", "dave-at-farm", "farm-pw-2", false));
    }
    void TearDown() override {
        kvreg_adapter_close();
        if (!store_.empty()) std::system(("rm -rf '" + store_ + "'").c_str());
    }
    // vaultctl ldif | ldapadd; the user's vault entry only with the first.
    bool credential(const std::string& user, const std::string& resource, const std::string& resourceUser,
                    const std::string& password, bool withEntry) {
        const std::string out = store_ + "/cred.ldif";
        // The password travels as an argument of printf, not as its format, so a percent sign in
        // it would stay as it is. It stands in single quotes and so must not contain one; user,
        // resource and resourceUser are unquoted and must hold no blanks or shell characters.
        const std::string command = "printf '%s\\n' '" + password + "' | '" + std::string(VAULTCTL) + "' --store '" +
                                    store_ + "' ldif " + user + " 'uid=" + user + "," + kPeople + "' " + resource +
                                    " " + resourceUser + " > '" + out + "'";
        if (std::system(command.c_str()) != 0) return false;
        std::ifstream in(out);
        std::string ldif((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (ldif.find(password) != std::string::npos) {
            // A fatal assertion cannot be used in a function that returns bool, so the failure is
            // recorded here and the false stops the caller through its ASSERT_TRUE.
            ADD_FAILURE() << "the password is in the LDIF in clear";
            return false;
        }
        // LDIF records are separated by an empty line. The text up to the first one is the user's
        // vault entry; the 2 steps over both newlines, so what is left starts at the credential's
        // own record.
        if (!withEntry) ldif = ldif.substr(ldif.find("\n\n") + 2);
        return slapd_.add(ldif);
    }
    std::string entry() const { return "cn=dave,uid=dave," + kPeople; }

    kvtest::Slapd slapd_;
    std::string store_;
};

TEST_F(VaultLdap, CredentialsComeFromTheDirectory) {
    void* connection = nullptr;
    void* handle = nullptr;
    ASSERT_EQ(olq_handle_get(5, &connection, &handle), 0u);
    Vyn_binding_t binding = nullptr;
    ASSERT_EQ(Vyn_open_sec_domain(connection, "Default", &binding), VYN_S_OK);
    // A look-up names the resource without its kind: "backend" finds r:backend and "farm" finds
    // g:farm. Where nothing is found both results stay null, and EXPECT_STREQ counts two null
    // pointers as equal.
    const struct {
        std::string entry;
        const char* resource;
        int status;
        const char* user;
        const char* password;
    } cases[] = {
        {entry(), "backend", VYN_S_OK, "dave-at-backend", "Back end pw 1"},
        {entry(), "farm", VYN_S_OK, "dave-at-farm", "farm-pw-2"},  // a resource group
        {entry(), "elsewhere", VYN_S_NO_RESOURCE, nullptr, nullptr},
        {"cn=ann,uid=ann," + kPeople, "backend", VYN_S_NO_ENTRY, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        char* user = nullptr;
        char* password = nullptr;
        EXPECT_EQ(Vyn_getCredential(binding, c.entry.c_str(), c.resource, &user, &password), c.status) << c.resource;
        EXPECT_STREQ(user, c.user);
        EXPECT_STREQ(password, c.password);
        Vyn_memfree(user);
        Vyn_memfree(password);
    }
    Vyn_close(binding);
    olq_handle_release(handle);
}

TEST_F(VaultLdap, ALostConnectionIsMadeAgain) {
    void* connection = nullptr;
    void* handle = nullptr;
    ASSERT_EQ(olq_handle_get(5, &connection, &handle), 0u);
    Vyn_binding_t binding = nullptr;
    ASSERT_EQ(Vyn_open_sec_domain(connection, "Default", &binding), VYN_S_OK);
    // The restart cuts the connection underneath a binding that is still open.
    ASSERT_TRUE(slapd_.restart()) << slapd_.error();
    char* user = nullptr;
    char* password = nullptr;
    // The look-up reports the loss and does not reconnect by itself. The binding belongs to the
    // lost connection, so it is closed before the retry and a new one is opened on the connection
    // that the retry puts in place.
    EXPECT_EQ(Vyn_getCredential(binding, entry().c_str(), "backend", &user, &password), VYN_S_CONNECTION_LOST);
    Vyn_close(binding);
    // The code goes in as the failure that calls for a retry and comes back as the outcome: 0
    // together with a return value of 1 when the connection was made again.
    unsigned long code = OLQ_S_UNAVAILABLE;
    ASSERT_EQ(olq_handle_retry(&connection, handle, &code), 1);
    EXPECT_EQ(code, 0u);
    ASSERT_EQ(Vyn_open_sec_domain(connection, "Default", &binding), VYN_S_OK);
    EXPECT_EQ(Vyn_getCredential(binding, entry().c_str(), "backend", &user, &password), VYN_S_OK);
    EXPECT_STREQ(password, "Back end pw 1");
    Vyn_memfree(user);
    Vyn_memfree(password);
    Vyn_close(binding);
    // With no server at all, the retry says so.
    slapd_.stop();
    code = OLQ_S_UNAVAILABLE;
    EXPECT_EQ(olq_handle_retry(&connection, handle, &code), 0);
    EXPECT_EQ(code, 81u);
    olq_handle_release(handle);
}

// The directory reached through a relay that stalls (connected, silent)
// while a vault call of a request waits for it: with one serving thread,
// another request of that thread is served meanwhile. Each case holds the
// relay before its call, and the call ends as it should once let go.
TEST_F(VaultLdap, ADirectoryThatStallsHoldsUpOnlyTheRequestThatAsked) {
    struct Binding {
        void* connection = nullptr;
        void* handle = nullptr;
        Vyn_binding_t binding = nullptr;
    };
    const struct Case {
        const char* what;
        std::function<bool(Binding&)> call;  // on the request's coroutine
    } cases[] = {
        {"a look-up",
         [this](Binding& b) {
             char* user = nullptr;
             char* password = nullptr;
             const int rc = Vyn_getCredential(b.binding, entry().c_str(), "backend", &user, &password);
             // The null check comes first because a std::string must not be built from a null
             // pointer. The verdict is only a bool here; the assertions follow once the serving
             // has ended.
             const bool right = rc == VYN_S_OK && password != nullptr && std::string(password) == "Back end pw 1";
             Vyn_memfree(user);
             Vyn_memfree(password);
             return right;
         }},
        {"an update",
         [this](Binding& b) {
             Vyn_target_record_t record{const_cast<char*>("T:backend"), const_cast<char*>("dave-renamed"), nullptr};
             return Vyn_updateTargetRecord(b.binding, entry().c_str(), &record) == VYN_S_OK;
         }},
        {"a connection made again",
         [](Binding& b) {
             unsigned long code = OLQ_S_UNAVAILABLE;
             return olq_handle_retry(&b.connection, b.handle, &code) == 1 && code == 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kvtest::StallProxy relay(slapd_.tlsPort());
        ASSERT_GT(relay.port(), 0);
        kvreg_adapter_close();
        std::string conf = slapd_.stubRegistryConf() + "timeout = 120\n";
        // The relay gets its own port in each case, so the adapter is closed and opened again on a
        // configuration that names it. The stub text must contain the TLS address: if find came
        // back with npos, replace would throw.
        conf.replace(conf.find(slapd_.tlsUri()), slapd_.tlsUri().size(),
                     "ldaps://127.0.0.1:" + std::to_string(relay.port()));
        std::ofstream(store_ + "/registry.conf") << conf;
        ASSERT_EQ(kvreg_adapter_open(store_.c_str(), nullptr), 0u);
        Binding b;
        ASSERT_EQ(olq_handle_get(5, &b.connection, &b.handle), 0u);
        ASSERT_EQ(Vyn_open_sec_domain(b.connection, "Default", &b.binding), VYN_S_OK);
        // Held only now, because opening the adapter and the binding may need answers from the
        // directory; held earlier, the stall could hit the set-up and not the call under test.
        relay.hold();
        bool right = false;
        // The three functions are the slow call, the sign that it is stuck (its bytes have arrived
        // at the relay and wait there), and the release that lets it finish.
        const kvtest::StallOutcome o = kvtest::serveBesideAStall([&] { right = c.call(b); },
                                                                 [&] { return relay.heldBytes() > 0; },
                                                                 [&] { relay.letGo(); });
        EXPECT_TRUE(o.held) << "the call never reached the directory";
        EXPECT_TRUE(o.otherServed && o.otherFirst) << "the other request waited for the directory";
        EXPECT_TRUE(o.slowEnded);
        EXPECT_TRUE(right);
        Vyn_close(b.binding);
        olq_handle_release(b.handle);
    }
}

TEST_F(VaultLdap, APasswordSealedUnderAnotherKeyDoesNotOpen) {
    // Another store's key: the directory's sealed text no longer opens.
    ASSERT_EQ(std::remove((store_ + "/vault.key").c_str()), 0);
    ASSERT_TRUE(credential("dave", "r:other", "x", "other-pw-9", false));  // makes a new key
    void* connection = nullptr;
    void* handle = nullptr;
    ASSERT_EQ(olq_handle_get(5, &connection, &handle), 0u);
    Vyn_binding_t binding = nullptr;
    ASSERT_EQ(Vyn_open_sec_domain(connection, "Default", &binding), VYN_S_OK);
    char* user = nullptr;
    char* password = nullptr;
    // The failure belongs to one credential, not to the binding: the next look-up on the same
    // binding succeeds. It also shows that an adapter opened before the new key existed works with
    // that key.
    EXPECT_EQ(Vyn_getCredential(binding, entry().c_str(), "backend", &user, &password), VYN_S_SEALED_BAD);
    EXPECT_EQ(password, nullptr);
    EXPECT_EQ(Vyn_getCredential(binding, entry().c_str(), "other", &user, &password), VYN_S_OK);
    Vyn_memfree(user);
    Vyn_memfree(password);
    Vyn_close(binding);
    olq_handle_release(handle);
}

}  // namespace
