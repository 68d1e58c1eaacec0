// The local credential vault: its file, the vault calls and the registry
// adapter's look-up over it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "kv/bexa_rescreds.h"
#include "kv/kv_vault_key.h"
#include "kv/kv_vault_store.h"
#include "kv/vyn.h"

namespace {

// Gives each test a fresh directory that stands for a policy store, so no vault or key file is
// carried from one test to the next. path_ comes from vaultPath, so what a test writes there is
// the file that calls taking the directory open.
class VaultDir : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/vault_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        path_ = kvvault::vaultPath(dir_);
    }
    void TearDown() override {
        // The adapter's handle is global to the process, so it is closed here for every test, also
        // one that stopped at a failed ASSERT, and before its directory goes away.
        bexa_registry_close();
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    // The stream is a temporary and closes at the end of its statement, so the content is written
    // before the mode changes. chmod gives the exact mode whatever the umask, and also when the
    // file exists already.
    void write(const std::string& content, mode_t mode = 0600) {
        { std::ofstream(path_) << content; }
        ASSERT_EQ(chmod(path_.c_str(), mode), 0);
    }
    std::string dir_;
    std::string path_;
};

TEST_F(VaultDir, ReadsCredentialsWithBlanksInPasswordsAndSkipsComments) {
    // Blanks before a line and runs of blanks between fields are skipped. The password is all that
    // follows the third field, less the blanks at its end: "pass word" keeps its inner blank. The
    // second line ends in CR LF, and the CR is not part of "secret".
    write("# comment\n\n  alice r:payroll  al1ce  pass word  \nbob g:apps bobby secret\r\n");
    kvvault::VaultStore store;
    std::string error;
    unsigned line = 0;
    ASSERT_TRUE(store.load(path_, nullptr, error, line)) << error;
    const auto* c = store.find("alice", "r:payroll");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->resourceUser, "al1ce");
    EXPECT_EQ(c->password, "pass word");
    ASSERT_NE(store.find("bob", "g:apps"), nullptr);
    EXPECT_EQ(store.find("bob", "g:apps")->password, "secret");
    // The kind is part of what is looked up: bob's g:apps does not answer for r:apps.
    EXPECT_EQ(store.find("bob", "r:apps"), nullptr);
}

// vaultctl depends on this: its first set loads the vault before any save has made the file.
TEST_F(VaultDir, MissingFileIsAnEmptyVault) {
    kvvault::VaultStore store;
    std::string error;
    unsigned line = 0;
    EXPECT_TRUE(store.load(path_, nullptr, error, line));
    EXPECT_TRUE(store.credentials().empty());
}

TEST_F(VaultDir, BadLinesAreNamedByLineWithoutThePassword) {
    struct Case {
        const char* content;
        unsigned line;
        // A fragment of the expected message, so the words around it can change without breaking
        // the test.
        const char* says;
    } cases[] = {
        {"alice r:x u p\nbob r:y\n", 2, "is written"},
        {"alice payroll u topsecret\n", 1, "must start with r: or g:"},
        {"alice r:x u\n", 1, "has no password"},
        {"#\nalice r:x u topsecret\nalice r:x v topsecret2\n", 3, "duplicate"},
        {"alice r: u topsecret\n", 1, "must start with"},
    };
    for (const auto& c : cases) {
        write(c.content);
        kvvault::VaultStore store;
        std::string error;
        unsigned line = 0;
        EXPECT_FALSE(store.load(path_, nullptr, error, line)) << c.content;
        EXPECT_EQ(line, c.line) << c.content;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_EQ(error.find("topsecret"), std::string::npos) << error;
    }
}

TEST_F(VaultDir, FileOthersCanReadIsRefused) {
    // The owner's bits are right in each mode; group read, others' read and group read-write are
    // each enough for a refusal.
    for (mode_t mode : {0640, 0604, 0660}) {
        write("alice r:x u p\n", mode);
        kvvault::VaultStore store;
        std::string error;
        unsigned line = 0;
        EXPECT_FALSE(store.load(path_, nullptr, error, line)) << std::oct << mode;
        EXPECT_NE(error.find("0600"), std::string::npos);
    }
    char* reason = nullptr;
    // The file still has mode 0660 from the last pass of the loop, so opening the registry over it
    // must fail too and leave no handle behind.
    EXPECT_NE(bexa_registry_open(dir_.c_str(), &reason), 0u);
    EXPECT_EQ(bexa_registry_handle, nullptr);
    free(reason);
}

TEST_F(VaultDir, SavedFileIsPrivateAndReadsBack) {
    kvvault::VaultStore store;
    std::string error;
    ASSERT_TRUE(store.set({"alice", "r:payroll", "al1ce", "p w"}, error)) << error;
    // Setting the same user and resource again replaces the entry, which is why one credential
    // with al1ce2 and "new" is read back below. In a file, the same repetition is an error.
    ASSERT_TRUE(store.set({"alice", "r:payroll", "al1ce2", "new"}, error)) << error;
    // What the line format cannot hold is refused at set: a blank in the user would shift the
    // fields, a resource needs its kind, and a line break in the password would start a second
    // credential, here one for bob.
    EXPECT_FALSE(store.set({"al ice", "r:payroll", "u", "p"}, error));
    EXPECT_FALSE(store.set({"alice", "payroll", "u", "p"}, error));
    EXPECT_FALSE(store.set({"alice", "r:x", "u", "p\nbob r:y u p"}, error));
    kvvault::VaultKey key;
    ASSERT_TRUE(key.loadOrCreate(kvvault::vaultKeyPath(dir_), error)) << error;
    ASSERT_TRUE(store.save(path_, key, error)) << error;
    struct stat st {};
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    kvvault::VaultStore again;
    unsigned line = 0;
    ASSERT_TRUE(again.load(path_, &key, error, line)) << error;
    ASSERT_EQ(again.credentials().size(), 1u);
    EXPECT_EQ(again.find("alice", "r:payroll")->resourceUser, "al1ce2");
    EXPECT_EQ(again.find("alice", "r:payroll")->password, "new");
}

TEST_F(VaultDir, VaultCallsAnswerByEntryAndResource) {
    write("alice r:payroll al1ce pw1\nalice g:apps al-apps pw2\n");
    Vyn_binding_t binding = nullptr;
    // No key file exists in this directory and the domain still opens: passwords in clear need no
    // key.
    ASSERT_EQ(Vyn_open_sec_domain(const_cast<char*>(dir_.c_str()), "Default", &binding), VYN_S_OK);
    struct Case {
        // The entry is a directory name that has to lead to the vault's user: with one or two
        // leading cn=alice parts it finds alice, while uid=alice finds nobody. The resource comes
        // without its kind, so "payroll" finds r:payroll and "apps" finds g:apps. A known user
        // without the resource gives VYN_S_NO_RESOURCE, an unknown user VYN_S_NO_ENTRY.
        const char* entry;
        const char* resource;
        int result;
        const char* user;
        const char* password;
    } cases[] = {
        {"cn=alice,cn=alice,o=local", "payroll", VYN_S_OK, "al1ce", "pw1"},
        {"cn=alice,o=local", "apps", VYN_S_OK, "al-apps", "pw2"},
        {"cn=alice,o=local", "other", VYN_S_NO_RESOURCE, nullptr, nullptr},
        {"cn=carol,o=local", "payroll", VYN_S_NO_ENTRY, nullptr, nullptr},
        {"uid=alice", "payroll", VYN_S_NO_ENTRY, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        char* user = nullptr;
        char* password = nullptr;
        EXPECT_EQ(Vyn_getCredential(binding, c.entry, c.resource, &user, &password), c.result) << c.entry;
        if (c.user != nullptr) {
            ASSERT_NE(user, nullptr);
            EXPECT_STREQ(user, c.user);
            EXPECT_STREQ(password, c.password);
        } else {
            EXPECT_EQ(user, nullptr);
        }
        // The strings belong to the caller and go back through Vyn_memfree.
        Vyn_memfree(user);
        Vyn_memfree(password);
    }
    // A vault file broken while bound reads as a lost connection.
    write("alice r:payroll\n");
    char* user = nullptr;
    char* password = nullptr;
    EXPECT_EQ(Vyn_getCredential(binding, "cn=alice,o=local", "payroll", &user, &password), VYN_S_CONNECTION_LOST);
    // The failed look-up does not end the binding; it is still closed by its owner.
    EXPECT_EQ(Vyn_close(binding), VYN_S_OK);
}

TEST_F(VaultDir, AdapterLookUpSeesEditsOfTheFile) {
    write("alice r:payroll al1ce pw1\n");
    char* reason = nullptr;
    ASSERT_EQ(bexa_registry_open(dir_.c_str(), &reason), 0u);
    ASSERT_NE(bexa_registry_handle, nullptr);
    bexa_user_t alice{"alice", "Default"};
    bexa_rescred_t cred{};
    // resource is the input of the look-up, here with its kind, unlike in the vault calls; the
    // call fills the other fields, which bexa_rescred_free gives back.
    cred.resource = "r:payroll";
    ASSERT_EQ(bexa_get_rescreds(bexa_registry_handle, &alice, &cred), 0u);
    EXPECT_STREQ(cred.user_id, "al1ce");
    // "pw1" counts as 3: the length leaves out the terminating null.
    EXPECT_EQ(cred.password_len, 3u);
    bexa_rescred_free(&cred);
    // Starts again from zeros, so that no pointer just freed is carried into the next call;
    // resource has to be set again for the same reason.
    cred = bexa_rescred_t{};
    cred.resource = "g:payroll";
    EXPECT_EQ(bexa_get_rescreds(bexa_registry_handle, &alice, &cred), BEXA_S_NOT_FOUND);

    // Replaced through a new file (another inode), as an editor would.
    std::string next = path_ + ".new";
    { std::ofstream(next) << "alice r:payroll al1ce changed-password\n"; }
    // The mode is set before the rename, so the file is already private when it takes the vault's
    // name. The other way round, a look-up in between could meet a file it refuses.
    ASSERT_EQ(chmod(next.c_str(), 0600), 0);
    ASSERT_EQ(rename(next.c_str(), path_.c_str()), 0);
    cred = bexa_rescred_t{};
    cred.resource = "r:payroll";
    // Same handle as before, not opened again: the look-up itself has to notice the new file.
    ASSERT_EQ(bexa_get_rescreds(bexa_registry_handle, &alice, &cred), 0u);
    EXPECT_STREQ(cred.password, "changed-password");
    bexa_rescred_free(&cred);
}

// A file that cannot be opened reads as empty, and a check that some text is absent would pass on
// it. Pair such a check with one for text that must be there, or with a load.
std::string readAll(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Saved passwords are sealed with the store's key: the file holds none of
// them, and a sealed text opens only with its key and on its own line.
TEST_F(VaultDir, PasswordsAreSealedWithTheStoresKey) {
    kvvault::VaultStore store;
    std::string error;
    ASSERT_TRUE(store.set({"alice", "r:payroll", "al1ce", "topsecret one"}, error)) << error;
    ASSERT_TRUE(store.set({"bob", "r:payroll", "bobby", "topsecret two"}, error)) << error;
    kvvault::VaultKey key;
    ASSERT_TRUE(key.loadOrCreate(kvvault::vaultKeyPath(dir_), error)) << error;
    struct stat st {};
    ASSERT_EQ(stat(kvvault::vaultKeyPath(dir_).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_TRUE(store.save(path_, key, error)) << error;
    const std::string text = readAll(path_);
    // Both passwords start with "topsecret", so one search covers the two.
    EXPECT_EQ(text.find("topsecret"), std::string::npos) << text;
    // User, resource and resource user stay readable; the tag in braces marks the password field
    // as sealed.
    EXPECT_NE(text.find("alice r:payroll al1ce {aes-256-gcm}"), std::string::npos) << text;

    kvvault::VaultStore again;
    unsigned line = 0;
    ASSERT_TRUE(again.load(path_, &key, error, line)) << error;
    EXPECT_EQ(again.find("bob", "r:payroll")->password, "topsecret two");
    // Both passwords came from their sealed form, so none is counted as clear.
    EXPECT_EQ(again.clearPasswords(), 0u);

    // Without the key, with another key, or moved to another line: refused,
    // naming the line but not the password.
    kvvault::VaultKey other;
    // Nothing exists at this path yet, so a second key is made, different from the store's.
    ASSERT_TRUE(other.loadOrCreate(dir_ + "/other.key", error)) << error;
    std::string swapped = text;
    const size_t alice = swapped.find("alice r:payroll al1ce "), bob = swapped.find("bob r:payroll bobby ");
    // Changes bob's user name to ann and leaves the sealed text as it was. That the right key then
    // fails shows that a seal is tied to the user of its line.
    swapped.replace(bob, 3, "ann");
    const struct {
        std::string content;
        const kvvault::VaultKey* key;
        const char* says;
    } refused[] = {
        {text, nullptr, "no vault key"},
        {text, &other, "does not open with this vault key"},
        {swapped, &key, "does not open with this vault key"},
    };
    for (const auto& r : refused) {
        // write sets mode 0600 again, so the refusal comes from the key and not from the file's
        // mode.
        write(r.content);
        kvvault::VaultStore s;
        EXPECT_FALSE(s.load(path_, r.key, error, line));
        EXPECT_NE(error.find(r.says), std::string::npos) << error;
        EXPECT_EQ(error.find("topsecret"), std::string::npos) << error;
        EXPECT_NE(line, 0u);
    }
    EXPECT_NE(alice, std::string::npos);
}

// A vault file and key written by an earlier build keep opening: the sealed
// password's form is a stored format.
TEST_F(VaultDir, APasswordSealedByAnEarlierBuildStillOpens) {
    // Key and vault are spelled out here and not made by save: if sealing and opening changed
    // together, a round trip would still pass, but this test would fail.
    const std::string keyPath = kvvault::vaultKeyPath(dir_);
    { std::ofstream(keyPath) << "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f\n"; }
    ASSERT_EQ(chmod(keyPath.c_str(), 0600), 0);
    write("# user  resource  resource-user  sealed password (see vault.key)\n"
          "alice r:payroll al1ce "
          "{aes-256-gcm}FSvKBeI9w/aa2GToi5qUx+iopH185nf4lE4txnvb9X4JH1u1Jy4Psk1p5BPaiVy4rUfyJFgZZCatwxA=\n");
    kvvault::VaultKey key;
    std::string error;
    // Uses load and not loadOrCreate, since a newly made key could not open the password below.
    ASSERT_TRUE(key.load(keyPath, error)) << error;
    kvvault::VaultStore store;
    unsigned line = 0;
    ASSERT_TRUE(store.load(path_, &key, error, line)) << error;
    ASSERT_NE(store.find("alice", "r:payroll"), nullptr);
    // The password has a blank and letters beyond ASCII, and both must come back unchanged.
    EXPECT_EQ(store.find("alice", "r:payroll")->password, "pass word \u00fcn\u00ef");
    EXPECT_EQ(store.clearPasswords(), 0u);
}

// The older form, passwords in clear, is still read (and counted), and is
// sealed by the next save: the migration of existing files.
TEST_F(VaultDir, ClearPasswordsOfOlderFilesAreReadAndSealedOnSave) {
    write("alice r:payroll al1ce pass word\nbob g:apps bobby secret\n");
    kvvault::VaultKey key;
    std::string error;
    ASSERT_TRUE(key.loadOrCreate(kvvault::vaultKeyPath(dir_), error)) << error;
    kvvault::VaultStore store;
    unsigned line = 0;
    ASSERT_TRUE(store.load(path_, &key, error, line)) << error;
    // Counted while loading: one for alice and one for bob.
    EXPECT_EQ(store.clearPasswords(), 2u);
    ASSERT_TRUE(store.save(path_, key, error)) << error;
    EXPECT_EQ(readAll(path_).find("pass word"), std::string::npos);
    kvvault::VaultStore again;
    ASSERT_TRUE(again.load(path_, &key, error, line)) << error;
    EXPECT_EQ(again.clearPasswords(), 0u);
    EXPECT_EQ(again.find("alice", "r:payroll")->password, "pass word");
}

// The first key has the right form but is readable by the group, the second has 4 digits in place
// of 64, and the third has 64 characters of which "zz" are not hexadecimal.
TEST_F(VaultDir, KeyFileMustBePrivateAndWellFormed) {
    const std::string path = kvvault::vaultKeyPath(dir_);
    const struct {
        const char* content;
        mode_t mode;
        const char* says;
    } cases[] = {
        {"00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff\n", 0640, "0600"},
        {"0011\n", 0600, "64 hexadecimal digits"},
        {"zz112233445566778899aabbccddeeff00112233445566778899aabbccddeeff\n", 0600, "64 hexadecimal digits"},
    };
    for (const auto& c : cases) {
        { std::ofstream(path) << c.content; }
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        kvvault::VaultKey key;
        std::string error;
        EXPECT_FALSE(key.loadOrCreate(path, error)) << c.content;
        // missing() stands for an absent key file alone; vaultctl goes on without a key in that
        // case and stops in these.
        EXPECT_FALSE(key.missing());
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        // Replacing a damaged key would leave every password sealed with it impossible to open, so
        // the file must stay byte for byte.
        EXPECT_EQ(readAll(path), c.content) << "a key that cannot be used was replaced";
    }
    // A look-up through the vault calls refuses a store whose key cannot be used.
    write("alice r:payroll al1ce pw1\n");
    Vyn_binding_t binding = nullptr;
    // The key file of the last case, the one with "zz", is still in place. The vault's one
    // password is in clear and would need no key, yet the domain does not open.
    EXPECT_EQ(Vyn_open_sec_domain(const_cast<char*>(dir_.c_str()), "Default", &binding), VYN_S_CONNECTION_LOST);
}

// A running look-up sees the vault once it is sealed (the key made after the
// vault was first read).
TEST_F(VaultDir, LookUpReadsTheVaultAgainOnceItIsSealed) {
    // There is no key file yet, so the adapter first reads this vault without one.
    write("alice r:payroll al1ce pw1\n");
    char* reason = nullptr;
    ASSERT_EQ(bexa_registry_open(dir_.c_str(), &reason), 0u);
    bexa_user_t alice{"alice", "Default"};
    bexa_rescred_t cred{};
    cred.resource = "r:payroll";
    ASSERT_EQ(bexa_get_rescreds(bexa_registry_handle, &alice, &cred), 0u);
    bexa_rescred_free(&cred);

    kvvault::VaultStore store;
    kvvault::VaultKey key;
    std::string error;
    unsigned line = 0;
    ASSERT_TRUE(store.load(path_, nullptr, error, line)) << error;
    ASSERT_TRUE(store.set({"alice", "r:payroll", "al1ce", "sealed-pw"}, error));
    // The key is on disk before the sealed vault is: a look-up that met the sealed vault first
    // would have no key to open it.
    ASSERT_TRUE(key.loadOrCreate(kvvault::vaultKeyPath(dir_), error)) << error;
    ASSERT_TRUE(store.save(path_, key, error)) << error;
    cred = bexa_rescred_t{};
    cred.resource = "r:payroll";
    ASSERT_EQ(bexa_get_rescreds(bexa_registry_handle, &alice, &cred), 0u);
    EXPECT_STREQ(cred.password, "sealed-pw");
    bexa_rescred_free(&cred);
}

}  // namespace
