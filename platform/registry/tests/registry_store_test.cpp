/*
 * Exercises password hashing and a registry of users and groups, both in memory and as
 * configuration files on disk. Edits and saves report failure through a bool and an error string,
 * while a failed load fills a LoadError with file, line and message. The round trip saves one
 * registry and loads the directory into a second, so what it compares has passed through the
 * files. Tests that touch the disk work in a scratch directory of their own and share no state.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "kv/kv_registry.h"

namespace {

// A scratch directory that lives as long as the object. Keep one object per directory: a copy
// would hold the same path, and whichever went first would delete the files under the other.
class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the six X in place, so this must be a writable array, not a pointer to
        // a literal. The pointer it returns leads into this local array, hence the copy into
        // path_.
        char pattern[] = "/tmp/kvreg-test-XXXXXX";
        path_ = ::mkdtemp(pattern);
    }
    ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    const std::string& path() const { return path_; }
    // The temporary stream is flushed and closed at the end of the statement, so a load that
    // follows sees the whole text.
    void write(const std::string& name, const std::string& text) const { std::ofstream(path_ + "/" + name) << text; }

private:
    std::string path_;
};

TEST(PasswordHash, VerifiesOnlyTheRightPassword) {
    const std::string stored = kvreg::hashPassword("correct horse");
    // With start position 0, rfind can match only at index 0, which makes this a prefix test.
    EXPECT_EQ(stored.rfind("pbkdf2-sha256$", 0), 0u);
    EXPECT_TRUE(kvreg::verifyPassword("correct horse", stored));
    EXPECT_FALSE(kvreg::verifyPassword("correct horsE", stored));
    EXPECT_FALSE(kvreg::verifyPassword("", stored));
    // A fresh salt each time: the same password never hashes alike.
    EXPECT_NE(kvreg::hashPassword("correct horse"), stored);
    EXPECT_THROW(kvreg::hashPassword(""), std::runtime_error);
}

TEST(PasswordHash, MalformedStoredHashesNeverVerify) {
    const std::string good = kvreg::hashPassword("pw");
    // The entries vary the scheme, the iteration count (0, and one too big for 32 bits), the
    // encoding and the number of fields. The last is a genuine hash of the same password short of
    // its final four characters, so a comparison of only the leading part would wrongly accept it.
    const std::string cases[] = {
        "",
        "pw",
        "md5$1$abcd$abcd",
        "pbkdf2-sha256$0$c2FsdHNhbHQ=$aGFzaA==",
        "pbkdf2-sha256$99999999999$c2FsdHNhbHQ=$aGFzaA==",
        "pbkdf2-sha256$1000$not base64$aGFzaA==",
        "pbkdf2-sha256$1000$c2FsdHNhbHQ=",
        good.substr(0, good.size() - 4),
    };
    for (const auto& stored : cases) EXPECT_FALSE(kvreg::verifyPassword("pw", stored)) << stored;
}

TEST(Registry, SaveAndLoadKeepUsersGroupsPoliciesAndModes) {
    TempDir dir;
    kvreg::Registry registry;
    std::string error;
    kvreg::User alice;
    alice.name = "alice";
    alice.passwordHash = kvreg::hashPassword("pw");
    // Two values under one name: both must survive, in this order, as the vectors are compared
    // whole after loading.
    alice.policies = {{"dept", "sales"}, {"dept", "web"}};
    ASSERT_TRUE(registry.addUser(alice, error)) << error;
    kvreg::User bob;
    // Bob has no password hash, so the files must also carry a user without one.
    bob.name = "bob";
    ASSERT_TRUE(registry.addUser(bob, error)) << error;
    kvreg::Group staff;
    staff.name = "staff";
    staff.description = "All staff # not a comment";
    ASSERT_TRUE(registry.addGroup(staff, error));
    // Bob joins before alice, so the later comparison tells joining order from alphabetical order.
    ASSERT_TRUE(registry.addMember("staff", "bob", error));
    ASSERT_TRUE(registry.addMember("staff", "alice", error));
    ASSERT_TRUE(registry.save(dir.path(), error)) << error;

    struct stat st {};
    ASSERT_EQ(::stat((dir.path() + "/users.conf").c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the users file holds password hashes";

    kvreg::Registry loaded;
    kvreg::LoadError loadError;
    ASSERT_TRUE(loaded.load(dir.path(), loadError)) << loadError.text();
    // Asserted rather than expected, because the next lines dereference the result.
    ASSERT_NE(loaded.findUser("alice"), nullptr);
    EXPECT_TRUE(kvreg::verifyPassword("pw", loaded.findUser("alice")->passwordHash));
    EXPECT_EQ(loaded.findUser("alice")->policies, alice.policies);
    // The test never sets registryId; the registry supplies it from the name.
    EXPECT_EQ(loaded.findUser("alice")->registryId, "cn=alice");
    ASSERT_NE(loaded.findGroup("staff"), nullptr);
    EXPECT_EQ(loaded.findGroup("staff")->description, "All staff # not a comment");
    EXPECT_EQ(loaded.findGroup("staff")->members, (std::vector<std::string>{"bob", "alice"}));
    ASSERT_EQ(loaded.groupsOf("alice").size(), 1u);

    // Removing a user takes it out of its groups too.
    ASSERT_TRUE(loaded.removeUser("bob", error));
    EXPECT_EQ(loaded.findGroup("staff")->members, (std::vector<std::string>{"alice"}));
}

TEST(Registry, EditsRefuseDuplicatesAndBadNames) {
    kvreg::Registry registry;
    std::string error;
    kvreg::User user;
    user.name = "carol";
    ASSERT_TRUE(registry.addUser(user, error));
    EXPECT_FALSE(registry.addUser(user, error));
    EXPECT_NE(error.find("duplicate user"), std::string::npos);
    // Names stand inside headers such as [user a], among lines of the form key = value, so
    // brackets, equals signs, tabs and outer blanks are refused. Each round uses a fresh user,
    // leaving the name as the only cause.
    for (const char* bad : {"", " lead", "trail ", "a[b", "x=y", "tab\there"}) {
        kvreg::User u;
        u.name = bad;
        EXPECT_FALSE(registry.addUser(u, error)) << bad;
    }
    kvreg::Group group;
    group.name = "g";
    ASSERT_TRUE(registry.addGroup(group, error));
    EXPECT_FALSE(registry.addGroup(group, error));
    EXPECT_FALSE(registry.addMember("g", "nobody", error));
    EXPECT_FALSE(registry.addMember("nogroup", "carol", error));
}

TEST(Registry, LoadErrorsNameFileAndLine) {
    const struct {
        const char* users;
        const char* groups;
        const char* file;
        unsigned line;
        const char* message;
    } cases[] = {
        {"[user a]\nuuid = 1\n\n[user a]\nuuid = 2\n", "", "users.conf", 4, "duplicate user 'a'"},
        {"[user a]\nuuid = 1\ncolour = red\n", "", "users.conf", 3, "unknown key 'colour'"},
        {"[user a]\nuuid = 1\naccount-valid = maybe\n", "", "users.conf", 3, "account-valid"},
        {"[user a]\ndescription = no uuid\n", "", "users.conf", 1, "has no uuid"},
        {"[user a]\nuuid = 1\npolicy = novalue\n", "", "users.conf", 3, "name:value"},
        {"[user a]\nuuid = 1\n", "[group g]\nuuid = 2\nmember = b\n", "groups.conf", 3, "unknown member 'b'"},
        {"[user a]\nuuid = 1\n", "[group g]\nuuid = 2\n[group g]\nuuid = 3\n", "groups.conf", 3,
         "duplicate group 'g'"},
        {"[user a]\nuuid = 1\nnot an entry\n", "", "users.conf", 3, ""},
        {"[something]\n", "", "users.conf", 1, "unexpected stanza"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        dir.write("users.conf", c.users);
        dir.write("groups.conf", c.groups);
        kvreg::Registry registry;
        kvreg::LoadError error;
        EXPECT_FALSE(registry.load(dir.path(), error)) << c.users;
        EXPECT_EQ(error.file, dir.path() + "/" + c.file) << c.users;
        EXPECT_EQ(error.line, c.line) << c.users << " -> " << error.text();
        // An empty expected message is found at position 0 of any text, so that case checks only
        // file and line.
        EXPECT_NE(error.message.find(c.message), std::string::npos) << error.text();
    }
}

}  // namespace
