// The registry's LDAP back end against a real slapd: the registry look-ups
// answered from the directory, TLS verified against the trust store, the
// connection pool, fail-over between servers and reconnects.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "kv/kv_ldap_directory.h"
#include "kv/kv_registry.h"
#include "kv/olq.h"
#include "kvtest/slapd_dir.h"

namespace {

// Parent of the test people; person() and the expected names are both built from it, so they
// change together.
const char* kPeople = "ou=people,dc=corp,dc=test";

// Builds one LDIF record. The closing blank line separates records, so several results can be
// joined into a single add. A non-empty extra must end with its own newline. cn and sn are there
// because inetOrgPerson requires them.
std::string person(const std::string& uid, const std::string& mail, const std::string& extra = "") {
    return "dn: uid=" + uid + "," + kPeople +
           "\nobjectClass: inetOrgPerson\nuid: " + uid + "\ncn: " + uid + "\nsn: " + uid + "\nmail: " + mail + "\n" +
           extra + "\n";
}

// Pairs a temporary store directory with the process-wide adapter. The destructor closes the
// adapter before it deletes the directory, which also covers tests that call kvreg_adapter_open
// themselves.
class Store {
public:
    Store() {
        char pattern[] = "/tmp/kvreg-ldap-XXXXXX";
        path_ = ::mkdtemp(pattern);
    }
    ~Store() {
        kvreg_adapter_close();
        std::system(("rm -rf '" + path_ + "'").c_str());
    }
    const std::string& path() const { return path_; }
    // registry.conf naming the directory; opened for the olq_ calls.
    bool open(const std::vector<std::string>& uris, const kvtest::Slapd& dir, const std::string& extra = "") {
        // The servers are written as one list separated by blanks, in the order given.
        std::string list;
        for (const auto& u : uris) list += (list.empty() ? "" : " ") + u;
        // The stream is a temporary, closed at the end of the statement, so the settings are
        // complete on disk when the adapter opens them.
        std::ofstream(path_ + "/registry.conf")
            << "[registry]\ntype = native\n\n[ldap]\nuri = " << list << "\nbind-dn = " << dir.rootDn()
            << "\nbind-pwd-file = " << dir.rootPasswordFile() << "\nsuffix = " << dir.suffix()
            << "\nca-file = " << dir.caFile() << "\ntimeout = 20\n"
            << extra;
        char* error = nullptr;
        const unsigned long st = kvreg_adapter_open(path_.c_str(), &error);
        // The text is allocated by the adapter: it is copied and then freed here. error_ changes
        // only when a text comes back, so read it after open has returned false.
        if (error != nullptr) {
            error_ = error;
            std::free(error);
        }
        return st == 0;
    }
    const std::string& error() const { return error_; }

private:
    std::string path_;
    std::string error_;
};

// Starts a real slapd for each test and fills it with a few people whose uids are awkward on
// purpose: one contains a filter wildcard and one occurs twice.
class RegistryLdap : public ::testing::Test {
protected:
    void SetUp() override {
        // A machine without slapd skips these tests, while a slapd that is present but fails to
        // start is an error.
        if (slapd_.unavailable()) GTEST_SKIP() << slapd_.error();
        ASSERT_TRUE(slapd_.ok()) << slapd_.error();
        ASSERT_TRUE(slapd_.add(person("alice", "alice@corp.test") + person("bob", "bob@corp.test") +
                               person("a*", "star@corp.test") + person("twin", "twin1@corp.test")))
            << slapd_.error();
        // A second entry with the same uid elsewhere in the tree.
        ASSERT_TRUE(slapd_.add("dn: ou=other,dc=corp,dc=test\nobjectClass: organizationalUnit\nou: other\n\n"
                               "dn: uid=twin,ou=other,dc=corp,dc=test\nobjectClass: inetOrgPerson\nuid: twin\ncn: "
                               "twin\nsn: twin\n"))
            << slapd_.error();
    }
    // Returns an empty string when the look-up fails. Pass status to tell the reasons apart; free
    // accepts the null that a failure leaves.
    static std::string dnOf(const char* user, unsigned long* status = nullptr) {
        char* dn = nullptr;
        const unsigned long st = olq_get_dn_utf8(nullptr, user, &dn);
        if (status != nullptr) *status = st;
        std::string out = dn != nullptr ? dn : "";
        std::free(dn);
        return out;
    }

    // Declared before store_ and so destroyed after it: the adapter closes its connections while
    // the server is still there.
    kvtest::Slapd slapd_;
    Store store_;
};

// The whole set of look-ups runs once per transport. Opening again for the second address replaces
// the directory the adapter was using.
TEST_F(RegistryLdap, LookUpsComeFromTheDirectoryOverPlainAndTls) {
    for (const std::string& uri : {slapd_.uri(), slapd_.tlsUri()}) {
        SCOPED_TRACE(uri);
        ASSERT_TRUE(store_.open({uri}, slapd_)) << store_.error();
        // The odd names show that input is escaped before it enters the filter. Unescaped, "a*"
        // would match alice as well and be ambiguous, and "b*" would find bob.
        const struct {
            const char* user;
            unsigned long status;
            std::string dn;
        } cases[] = {
            {"alice", 0, std::string("uid=alice,") + kPeople},
            {"ALICE", 0, std::string("uid=alice,") + kPeople},  // uid compares without case
            {"a*", 0, std::string("uid=a*,") + kPeople},        // "*" is a value, not a wildcard
            {"b*", OLQ_S_NO_SUCH_USER, ""},
            {"nobody", OLQ_S_NO_SUCH_USER, ""},
            {"twin", OLQ_S_USER_NOT_UNIQUE, ""},
            {"x)(uid=alice", OLQ_S_NO_SUCH_USER, ""},  // no filter injection
        };
        for (const auto& c : cases) {
            // Starts at 1, so a status of 0 has to come from the call.
            unsigned long st = 1;
            EXPECT_EQ(dnOf(c.user, &st), c.dn) << c.user;
            EXPECT_EQ(st, c.status) << c.user;
        }

        char* user = nullptr;
        ASSERT_EQ(olq_dn_to_user_utf8(nullptr, ("uid=bob," + std::string(kPeople)).c_str(), &user), 0u);
        EXPECT_STREQ(user, "bob");
        std::free(user);
        EXPECT_EQ(olq_dn_to_user_utf8(nullptr, ("uid=zed," + std::string(kPeople)).c_str(), &user),
                  OLQ_S_NO_SUCH_USER);

        const char* attrs[] = {"mail", "cn", "telephoneNumber", nullptr};
        olq_entry_t* entry = nullptr;
        ASSERT_EQ(olq_get_user_attrs(nullptr, ("uid=alice," + std::string(kPeople)).c_str(), attrs, &entry), 0u);
        // Attribute names are looked up without regard to case, so MAIL and mail give the same
        // values.
        ASSERT_NE(olq_entry_values(entry, "MAIL"), nullptr);
        EXPECT_STREQ(olq_entry_values(entry, "mail")[0], "alice@corp.test");
        // The value list ends with a null pointer, here directly after the only address.
        EXPECT_EQ(olq_entry_values(entry, "mail")[1], nullptr);
        EXPECT_EQ(olq_entry_values(entry, "telephoneNumber"), nullptr);
        olq_free_entry(entry);

        olq_result_t* result = nullptr;
        const char* wanted[] = {"uid", nullptr};
        ASSERT_EQ(olq_search_noquote(nullptr, "dc=corp,dc=test", 2, 2, "(mail=*@corp.test)", wanted, &result), 0u);
        // alice, bob, a* and the twin under people have an address in corp.test. The other twin
        // has no mail and is not counted.
        EXPECT_EQ(olq_result_count(result), 4);
        olq_free_result(result);
        ASSERT_EQ(olq_search_noquote(nullptr, "dc=corp,dc=test", 2, 2, "(mail=bob@corp.test)", wanted, &result), 0u);
        ASSERT_EQ(olq_result_count(result), 1);
        EXPECT_STREQ(olq_result_dn(result, 0), ("uid=bob," + std::string(kPeople)).c_str());
        EXPECT_STREQ(olq_result_values(result, 0, "UID")[0], "bob");
        // An index past the last entry gives null instead of reading beyond the result.
        EXPECT_EQ(olq_result_dn(result, 1), nullptr);
        olq_free_result(result);
        EXPECT_EQ(olq_search_noquote(nullptr, "dc=corp,dc=test", 2, 2, "(mail=", wanted, &result), 87u)
            << "a bad filter is the classic filter error";
        // result still holds the freed pointer from the search before, so null proves that the
        // failed call resets it.
        EXPECT_EQ(result, nullptr);
        // 32 is LDAP's noSuchObject: a search base that does not exist is an error, not an empty
        // result.
        EXPECT_EQ(olq_search_noquote(nullptr, "ou=absent,dc=corp,dc=test", 2, 2, "(uid=*)", wanted, &result), 32u);
    }
}

// Without an [ldap] stanza the adapter answers from its own files, even though the fixture's slapd
// is running. User look-ups still work on those files, but a directory search has nothing to run
// against.
TEST_F(RegistryLdap, TheStoreAloneHasNoSearch) {
    std::ofstream(store_.path() + "/registry.conf") << "[registry]\ntype = local\n";
    ASSERT_EQ(kvreg_adapter_open(store_.path().c_str(), nullptr), 0u);
    olq_result_t* result = nullptr;
    EXPECT_EQ(olq_search_noquote(nullptr, "dc=corp,dc=test", 2, 2, "(uid=alice)", nullptr, &result),
              OLQ_S_NOT_SUPPORTED);
    EXPECT_EQ(dnOf("alice"), "") << "the store knows no alice";
}

// The look-up over TLS has to fail with 81, the code for a server that cannot be reached, and the
// same look-up over plain LDAP has to get a real answer. Only the pair proves that the certificate
// was the cause.
TEST_F(RegistryLdap, TheServerCertificateMustVerify) {
    kvtest::SlapdOptions rogue;
    rogue.rogueCertificate = true;
    kvtest::Slapd untrusted(rogue);
    ASSERT_TRUE(untrusted.ok()) << untrusted.error();
    // Opening succeeds although no usable connection can be made; the failure appears at the first
    // look-up.
    ASSERT_TRUE(store_.open({untrusted.tlsUri()}, untrusted)) << store_.error();
    unsigned long st = 0;
    EXPECT_EQ(dnOf("alice", &st), "");
    EXPECT_EQ(st, 81u) << "a certificate of an unknown CA is refused like a server that is down";
    // The same server over plain LDAP answers (no certificate there).
    ASSERT_TRUE(store_.open({untrusted.uri()}, untrusted)) << store_.error();
    EXPECT_EQ(dnOf("alice", &st), "");
    // No people were added to this server, so "no such user" is the sign that it was reached and
    // searched.
    EXPECT_EQ(st, OLQ_S_NO_SUCH_USER);
}

TEST_F(RegistryLdap, TheServerCertificateMustNameTheHost) {
    // 127.0.0.4 is not among the names of the server's certificate.
    kvtest::SlapdOptions other;
    // The server listens on another loopback address, so the name check is what should turn the
    // connection down.
    other.address = "127.0.0.4";
    kvtest::Slapd elsewhere(other);
    ASSERT_TRUE(elsewhere.ok()) << elsewhere.error();
    ASSERT_TRUE(store_.open({elsewhere.tlsUri()}, elsewhere)) << store_.error();
    unsigned long st = 0;
    EXPECT_EQ(dnOf("alice", &st), "");
    EXPECT_EQ(st, 81u);
    // The server itself answers (over plain LDAP, where no name is checked).
    ASSERT_TRUE(store_.open({elsewhere.uri()}, elsewhere)) << store_.error();
    // Here too the server has no alice, and the status shows that it answered.
    dnOf("alice", &st);
    EXPECT_EQ(st, OLQ_S_NO_SUCH_USER);
}

// The settings are written by hand because Store::open would name the server's own password file,
// and this test needs one whose mode it can change.
TEST_F(RegistryLdap, ABindPasswordFileOthersCanReadIsRefused) {
    const std::string file = store_.path() + "/bind.pw";
    std::ofstream(file) << slapd_.rootPassword() << "\n";
    ::chmod(file.c_str(), 0644);
    std::ofstream(store_.path() + "/registry.conf")
        << "[registry]\ntype = native\n\n[ldap]\nuri = " << slapd_.uri() << "\nbind-dn = " << slapd_.rootDn()
        << "\nbind-pwd-file = bind.pw\nsuffix = dc=corp,dc=test\n";
    // The file's mode does not stop the open. It is checked when a connection is to be bound, and
    // the look-up then reports 82, the classic local error.
    ASSERT_EQ(kvreg_adapter_open(store_.path().c_str(), nullptr), 0u);
    unsigned long st = 0;
    dnOf("alice", &st);
    EXPECT_EQ(st, 82u);
    ::chmod(file.c_str(), 0600);  // a path relative to the store, with a line end
    // The adapter was not reopened, so the file is read again for a new attempt after a failure.
    // The newline written after the password must not become part of it.
    EXPECT_EQ(dnOf("alice", &st), std::string("uid=alice,") + kPeople);
}

// Uses LdapDirectory directly, without the adapter, to watch its pool. The leases are declared
// after dir and are therefore given back before it is destroyed.
TEST_F(RegistryLdap, AThirdBorrowerWaitsWhenTwoConnectionsAreLent) {
    kvreg::LdapSettings settings;
    settings.uris = {slapd_.uri()};
    settings.bindDn = slapd_.rootDn();
    settings.bindPasswordFile = slapd_.rootPasswordFile();
    settings.suffix = "dc=corp,dc=test";
    settings.maxConnections = 2;
    kvreg::LdapDirectory dir(settings, store_.path());
    unsigned long st = 0;
    auto first = dir.lease(st);
    ASSERT_TRUE(first) << st;
    auto second = dir.lease(st);
    ASSERT_TRUE(second) << st;
    std::atomic<bool> got{false};
    // Runs on its own thread because lease blocks while the pool is empty; on the test's thread
    // nothing would be left to give a connection back.
    auto third = std::async(std::launch::async, [&] {
        unsigned long s = 0;
        auto l = dir.lease(s);
        got = static_cast<bool>(l);
        return l.server();
    });
    // Still waiting after 300 ms counts as blocked, and got confirms that no lease was handed out.
    EXPECT_EQ(third.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    EXPECT_FALSE(got);
    // Only connections actually handed out are counted, not the borrower that waits.
    EXPECT_EQ(dir.lent(), 2);
    // Assigning an empty lease releases the connection held by first, which lets the waiting
    // thread go on. second stays lent throughout.
    first = kvreg::LdapDirectory::Lease();  // given back
    // get waits for the thread to finish, so got has its final value when it is read next.
    EXPECT_EQ(third.get(), slapd_.uri());
    EXPECT_TRUE(got);
}

// Both servers hold alice under the same name but with different mail, so the address returned
// tells which server answered. The steps stop and restart them in turn while the adapter stays
// open.
TEST_F(RegistryLdap, FailsOverToTheSecondServerAndReconnectsAfterARestart) {
    kvtest::Slapd second;
    ASSERT_TRUE(second.ok()) << second.error();
    ASSERT_TRUE(second.add(person("alice", "alice@second.test"))) << second.error();
    std::vector<std::pair<std::string, bool>> states;
    std::mutex statesMutex;
    // The logger is global to the class and refers to two locals of this test, so it has to be
    // removed before they go out of scope. The mutex allows it to be called from another thread.
    kvreg::LdapDirectory::setStateLogger([&](const std::string& server, bool up) {
        std::lock_guard lock(statesMutex);
        states.emplace_back(server, up);
    });
    // Each server has its own root password: the registry binds as a
    // service entry both know.
    const std::string pwFile = store_.path() + "/svc.pw";
    {
        // The mode set below is required, since a password file that others can read is refused.
        std::ofstream(pwFile) << "service-pw-1";
        ::chmod(pwFile.c_str(), 0600);
    }
    const std::string svc = "dn: cn=svc,dc=corp,dc=test\nobjectClass: simpleSecurityObject\nobjectClass: "
                            "organizationalRole\ncn: svc\nuserPassword: service-pw-1\n";
    ASSERT_TRUE(slapd_.add(svc)) << slapd_.error();
    ASSERT_TRUE(second.add(svc)) << second.error();
    // The first server in the list is tried first, which the first look-up confirms.
    std::ofstream(store_.path() + "/registry.conf")
        << "[registry]\ntype = native\n\n[ldap]\nuri = " << slapd_.uri() << " " << second.uri()
        << "\nbind-dn = cn=svc,dc=corp,dc=test\nbind-pwd-file = svc.pw\nsuffix = dc=corp,dc=test\n";
    ASSERT_EQ(kvreg_adapter_open(store_.path().c_str(), nullptr), 0u);

    const char* mail[] = {"mail", nullptr};
    // Returns an empty string when the call fails or the entry has no mail; st then holds the
    // reason.
    auto mailOf = [&](unsigned long& st) {
        olq_entry_t* entry = nullptr;
        st = olq_get_user_attrs(nullptr, ("uid=alice," + std::string(kPeople)).c_str(), mail, &entry);
        std::string out = entry != nullptr && olq_entry_values(entry, "mail") != nullptr
                              ? olq_entry_values(entry, "mail")[0]
                              : "";
        olq_free_entry(entry);
        return out;
    };
    unsigned long st = 1;
    EXPECT_EQ(mailOf(st), "alice@corp.test");
    // The first server goes away with a connection still open. The caller should see the second
    // server's answer, not the broken connection.
    slapd_.stop();  // the pooled connection breaks under the next call
    EXPECT_EQ(mailOf(st), "alice@second.test") << st;
    ASSERT_TRUE(slapd_.restart()) << slapd_.error();
    // The first server is running again before the second stops, so this look-up has to leave a
    // broken connection and connect anew to a server that failed earlier.
    second.stop();
    EXPECT_EQ(mailOf(st), "alice@corp.test") << st;
    // Now both are down, and with nothing left to try the call reports 81.
    slapd_.stop();
    EXPECT_EQ(mailOf(st), "");
    EXPECT_EQ(st, 81u);
    // Removed before states is read, so no further entries arrive.
    kvreg::LdapDirectory::setStateLogger(nullptr);
    std::lock_guard lock(statesMutex);
    // Looks for just one down report about the first server. The exact sequence is left open, as
    // it depends on how often connections are tried.
    bool firstDown = false;
    for (const auto& [server, up] : states)
        if (server == slapd_.uri() && !up) firstDown = true;
    EXPECT_TRUE(firstDown) << "the server that stopped answering was logged";
}

// Result codes from a server are positive and pass unchanged, such as 49. Negative client codes
// mostly become 80 minus the code, so -7 gives 87, but -40 gives 80 and not 120.
TEST(LdapCodes, ClientCodesBecomeTheClassicNumbers) {
    const struct {
        int code;
        unsigned long classic;
    } cases[] = {{0, 0}, {49, 49}, {-1, 81}, {-2, 82}, {-5, 85}, {-7, 87}, {-11, 91}, {-17, 97}, {-40, 80}};
    for (const auto& c : cases) EXPECT_EQ(kvreg::classicLdapCode(c.code), c.classic) << c.code;
    // The length is given because the text contains a null byte, at which a plain literal would
    // end. Each special character becomes a backslash and two hex digits, so the backslash before
    // c turns into \5c followed by the c itself.
    EXPECT_EQ(kvreg::escapeFilterValue(std::string("a*(b)\\c\0d", 9)), "a\\2a\\28b\\29\\5cc\\00d");
}

// Needs no server. Settings are read, written out by formatSettings and read again, so reader and
// writer have to agree on the format.
TEST(LdapSettingsFile, ReadAndWrittenBack) {
    char pattern[] = "/tmp/kvreg-ldapconf-XXXXXX";
    const std::string dir = ::mkdtemp(pattern);
    std::ofstream(dir + "/registry.conf") << "[ldap]\nuri = ldaps://a.test ldap://b.test:1389\nsuffix = dc=x\n"
                                             "bind-dn = cn=s,dc=x\nbind-pwd-file = s.pw\nmax-connections = 3\n";
    kvreg::RegistrySettings s;
    kvreg::LoadError error;
    ASSERT_TRUE(kvreg::loadSettings(dir + "/registry.conf", s, error)) << error.text();
    EXPECT_EQ(s.ldap.uris, (std::vector<std::string>{"ldaps://a.test", "ldap://b.test:1389"}));
    EXPECT_EQ(s.ldap.maxConnections, 3);
    std::ofstream(dir + "/again.conf") << kvreg::formatSettings(s);
    kvreg::RegistrySettings again;
    ASSERT_TRUE(kvreg::loadSettings(dir + "/again.conf", again, error)) << error.text();
    EXPECT_EQ(again.ldap.uris, s.ldap.uris);
    // The password file keeps the relative name from the settings; loading does not turn it into a
    // full path.
    EXPECT_EQ(again.ldap.bindPasswordFile, "s.pw");
    // One fault per row: a scheme that is not LDAP, a missing suffix, a pool of zero connections,
    // and an attribute name with parentheses, which would alter the search filter it is placed in.
    for (const char* bad : {"[ldap]\nuri = http://x\nsuffix = dc=x\n", "[ldap]\nuri = ldap://x\n",
                            "[ldap]\nuri = ldap://x\nsuffix = dc=x\nmax-connections = 0\n",
                            "[ldap]\nuri = ldap://x\nsuffix = dc=x\nuser-attribute = u)(x\n"}) {
        std::ofstream(dir + "/bad.conf") << bad;
        EXPECT_FALSE(kvreg::loadSettings(dir + "/bad.conf", s, error)) << bad;
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
