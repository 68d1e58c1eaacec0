// The administration calls on the suite's directory users and groups
// against a real slapd named by a real policy store: a user made from a
// directory object (its entry, its password kept hashed by the server,
// its group, its import into the store), a password set, members added
// all or none, a user removed with its directory object, and the
// refusals: no administrator, no directory registry, users and groups that
// do not exist or exist already.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "kv/kv_registry.h"
#include "kvtest/policy_store.h"
#include "kvtest/slapd_dir.h"
#include "ytadmin.h"
#include "ytadmin_policy.h"
#include "ytadmin_user.h"

namespace {

// These names are spliced into the seed data, the searches and the expected attribute lines, so
// one spelling has to serve all three. kKv is the container that holds the suite's own entries for
// the domain Default; kDana and kTeam are ordinary directory objects outside it, which suite
// entries refer to through bexaRegistryUID and bexaRegistryGID.
const std::string kKv = "cn=Bexolin KV Domains,dc=corp,dc=test";
const std::string kDana = "uid=dana,ou=people,dc=corp,dc=test";
const std::string kTeam = "cn=team,ou=groups,dc=corp,dc=test";

// Each test gets its own directory server, store and administrator context, so changes made by one
// test never reach the other. The calls under test share the single response_ slot, which code()
// has to empty before the next call overwrites the pointer.
class AdminUsers : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok()) << dir_.error();
        ASSERT_TRUE(store_.created());
        // Parents come before children, because an LDAP server refuses an entry whose parent is
        // missing, and a blank line ends each record. The groupOfNames class requires a member, so
        // the root DN fills that place. The team has both a directory object and a suite entry,
        // while dana has only the directory object: creating her suite entry is left to the tests.
        ASSERT_TRUE(dir_.add("dn: " + kKv + "\nobjectClass: container\ncn: Bexolin KV Domains\n\n" +
                             "dn: cn=Default," + kKv + "\nobjectClass: container\ncn: Default\n\n" +
                             "dn: cn=users,cn=Default," + kKv + "\nobjectClass: container\ncn: users\n\n" +
                             "dn: cn=groups,cn=Default," + kKv + "\nobjectClass: container\ncn: groups\n\n" +
                             "dn: " + kDana + "\nobjectClass: inetOrgPerson\nuid: dana\ncn: Dana\nsn: D\n"
                             "userPassword: Dana-Old-1\n\n" +
                             "dn: " + kTeam + "\nobjectClass: groupOfNames\ncn: team\nmember: " + dir_.rootDn() +
                             "\n\n" + "dn: cn=team,cn=groups,cn=Default," + kKv +
                             "\nobjectClass: BEXA-Group\ncn: team\nbexaGroupID: team\nbexaRegistryGID: " + kTeam +
                             "\n\n"))
            << dir_.error();
        ASSERT_EQ(store_.ctl({"registry", "--ldap-uri", dir_.uri(), "--ldap-bind-dn", dir_.rootDn(),
                              "--ldap-bind-pwd-file", dir_.rootPasswordFile(), "--ldap-suffix", "dc=corp,dc=test"}),
                  0);
        ASSERT_EQ(ytadmin_context_createstore(store_.store().c_str(), "yt_admin", adminPassword().c_str(),
                                              "/DomainManagement/", &context_, &response_),
                  1);
        ytadmin_free(response_);
        response_ = nullptr;
    }
    void TearDown() override {
        ytadmin_free(response_);
        // TearDown also runs after a fatal failure in SetUp, when the context may still be null.
        // Deleting the context and freeing its memory are two separate steps, in this order.
        if (context_ != nullptr) {
            ytadmin_response* r = nullptr;
            ytadmin_context_delete(context_, &r);
            ytadmin_free(r);
            ytadmin_free(context_);
        }
    }
    std::string adminPassword() const {
        // The password is the file's first line without its newline; a file that can't be opened
        // gives an empty string.
        std::ifstream in(store_.root() + "/admin.pw");
        std::string pw;
        std::getline(in, pw);
        return pw;
    }
    // The first code of the last call's response (0: none).
    unsigned long code() {
        // The code is copied out before the response is freed, and the slot is then nulled, so a
        // second call in a row returns 0. After a successful call the tests use code() only to
        // empty the slot.
        const unsigned long c =
            response_ != nullptr && ytadmin_response_getcount(response_) > 0 ? ytadmin_response_getcode(response_, 0) : 0;
        ytadmin_free(response_);
        response_ = nullptr;
        return c;
    }
    bool binds(const std::string& dn, const std::string& password) {
        // The answer is the exit status of a simple bind, so an unreachable server also reads as
        // false. Both values stand inside single quotes on a shell command line and must not
        // contain one themselves.
        return kvtest::SlapdPki::shell(kvtest::Slapd::tool("ldapwhoami") + " -x -H " + dir_.uri() + " -D '" + dn +
                                       "' -w '" + password + "' >/dev/null 2>&1");
    }
    const kvreg::User* storeUser(const std::string& name) {
        kvreg::LoadError error;
        // Loading into a fresh registry shows what is in the store now, not what an earlier call
        // read. Use the returned pointer only until the next call, which replaces registry_.
        // ADD_FAILURE is used because the ASSERT macros can't be used in a function that returns a
        // value.
        registry_ = kvreg::Registry();
        if (!registry_.load(store_.store(), error)) ADD_FAILURE() << error.text();
        return registry_.findUser(name);
    }

    // Members are destroyed in reverse order, so the store goes before the directory server it
    // names; TearDown has closed the context before either.
    kvtest::Slapd dir_;
    kvtest::PolicyStore store_;
    kvreg::Registry registry_;
    ytadmin_context* context_ = nullptr;
    ytadmin_response* response_ = nullptr;
};

TEST_F(AdminUsers, AUserOfTheSuiteFromItsDirectoryObjectToItsRemoval) {
    const char* groups[] = {"team"};
    ASSERT_EQ(ytadmin_user_create3(context_, "dana", kDana.c_str(), "Dana", "D", "Dana-Pw-1", 1, groups, 0, 0,
                                   &response_),
              1);
    code();
    const std::string entry = dir_.search("cn=dana,cn=users,cn=Default," + kKv, "(objectClass=BEXA-User)");
    for (const std::string& line : std::vector<std::string>{"bexaUserID: dana", "bexaRegistryUID: " + kDana,
                                                            "bexaDomain: Default", "bexaAccountValid: TRUE",
                                                            "bexaAuthnDataValid: TRUE"})
        EXPECT_NE(entry.find(line), std::string::npos) << line << "\n" << entry;
    EXPECT_NE(entry.find("bexaUuidString: "), std::string::npos);
    EXPECT_EQ(entry.find("objectCategory"), std::string::npos) << "only a domain controller's directory has it";
    EXPECT_TRUE(binds(kDana, "Dana-Pw-1")) << "the directory object took the password";
    EXPECT_EQ(dir_.search(kDana, "(objectClass=*)", {"userPassword"}).find("Dana-Pw-1"), std::string::npos);
    // Membership is checked on the group's directory object, not on the suite's entry of the same
    // name.
    EXPECT_NE(dir_.search(kTeam, "(objectClass=*)", {"member"}).find("member: " + kDana), std::string::npos);
    const kvreg::User* imported = storeUser("dana");
    ASSERT_NE(imported, nullptr);
    EXPECT_EQ(imported->registryId, kDana);

    // The same name and DN again, this time with no groups: a count of 0 goes with a null array.
    EXPECT_EQ(ytadmin_user_create3(context_, "dana", kDana.c_str(), "Dana", "D", "x", 0, nullptr, 0, 0, &response_), 0);
    EXPECT_EQ(code(), YTADMIN_REASON_EXISTS);

    ASSERT_EQ(ytadmin_user_setpassword(context_, "dana", "Dana-Pw-2", &response_), 1);
    code();
    EXPECT_TRUE(binds(kDana, "Dana-Pw-2"));
    // The successful bind just before shows the server is answering, so this failure means the old
    // password is gone.
    EXPECT_FALSE(binds(kDana, "Dana-Pw-1"));

    const char* twoUsers[] = {"dana", "nobody"};
    // With a count of 2 the unknown "nobody" decides the code, although dana is already a member.
    // With a count of 1 only "dana" is read from the same array, and the code becomes
    // YTADMIN_REASON_EXISTS.
    EXPECT_EQ(ytadmin_group_addmembers(context_, "team", 2, twoUsers, &response_), 0);
    EXPECT_EQ(code(), static_cast<unsigned long>(ENOENT));
    EXPECT_EQ(ytadmin_group_addmembers(context_, "team", 1, twoUsers, &response_), 0);
    EXPECT_EQ(code(), YTADMIN_REASON_EXISTS) << "dana joined the group when she was made";

    // The 1 asks for the directory object to be removed along with the suite's entry.
    ASSERT_EQ(ytadmin_user_delete2(context_, "dana", 1, &response_), 1);
    code();
    EXPECT_EQ(dir_.search("cn=users,cn=Default," + kKv, "(cn=dana)"), "");
    EXPECT_EQ(dir_.search("ou=people,dc=corp,dc=test", "(uid=dana)"), "") << "the directory object went too";
    EXPECT_EQ(storeUser("dana"), nullptr);
    EXPECT_EQ(ytadmin_user_delete2(context_, "dana", 1, &response_), 0);
    EXPECT_EQ(code(), static_cast<unsigned long>(ENOENT));
}

TEST_F(AdminUsers, Refusals) {
    const char* member[] = {"dana"};
    // The calls are stored as lambdas and run later, in table order, each writing response_ for
    // code() to read. Every case relies on the seeded state, so none may succeed and change it.
    const struct {
        const char* what;
        std::function<int()> call;
        unsigned long code;
    } cases[] = {
        {"no such directory object",
         [&] {
             return ytadmin_user_create3(context_, "erin", "uid=erin,ou=people,dc=corp,dc=test", "E", "E", "Erin-Pw-1",
                                         0, nullptr, 0, 0, &response_);
         },
         ENOENT},
        {"a DN without a domain",
         [&] { return ytadmin_user_create3(context_, "erin", "cn=erin", "E", "E", "", 0, nullptr, 0, 0, &response_); },
         EINVAL},
        {"no such group",
         [&] {
             const char* g[] = {"nogroup"};
             // The user, DN and password would do; only the group is missing. The password differs
             // from the seeded one so that the bind after the loop can tell whether it was
             // applied.
             return ytadmin_user_create3(context_, "dana", kDana.c_str(), "D", "D", "Dana-New-9", 1, g, 0, 0,
                                         &response_);
         },
         ENOENT},
        {"no such user", [&] { return ytadmin_user_setpassword(context_, "nobody", "Pw-12345", &response_); }, ENOENT},
        {"no password", [&] { return ytadmin_user_setpassword(context_, "dana", "", &response_); }, EINVAL},
        {"no users", [&] { return ytadmin_group_addmembers(context_, "team", 0, member, &response_); }, EINVAL},
        {"no such user's entry", [&] { return ytadmin_user_delete2(context_, "nobody", 0, &response_); }, ENOENT},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.call(), 0) << c.what;
        EXPECT_EQ(code(), c.code) << c.what;
    }
    EXPECT_EQ(dir_.search("cn=users,cn=Default," + kKv, "(cn=dana)"), "") << "a refused creation leaves no entry";
    EXPECT_TRUE(binds(kDana, "Dana-Old-1")) << "nor a changed password when a group is missing";

    // A user of the store who is no administrator.
    ASSERT_TRUE(store_.addUser("plain"));
    ytadmin_context* plain = nullptr;
    ASSERT_EQ(ytadmin_context_createstore(store_.store().c_str(), "plain", kvtest::PolicyStore::password("plain").c_str(),
                                          nullptr, &plain, &response_),
              1);
    code();
    // dana has a directory object and still no suite entry, so the caller's missing rights are
    // what is left to refuse.
    EXPECT_EQ(ytadmin_user_create3(plain, "dana", kDana.c_str(), "D", "D", "", 0, nullptr, 0, 0, &response_), 0);
    EXPECT_EQ(code(), static_cast<unsigned long>(EACCES));
    ytadmin_context_delete(plain, &response_);
    code();
    ytadmin_free(plain);

    // A store whose registry is no directory.
    ASSERT_EQ(store_.ctl({"registry", "--ldap-off"}), 0);
    // context_ was opened while the LDAP registry was on, so this refusal shows that an open
    // context notices the change. It comes last because the cases above need the directory.
    EXPECT_EQ(ytadmin_user_create3(context_, "dana", kDana.c_str(), "D", "D", "", 0, nullptr, 0, 0, &response_), 0);
    EXPECT_EQ(code(), static_cast<unsigned long>(ENOTSUP));
}

}  // namespace
