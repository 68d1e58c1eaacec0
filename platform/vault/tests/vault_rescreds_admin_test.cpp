// The adapter's credential maintenance calls over a real store directory:
// the domain handle from a configuration file, the user's credential list,
// the change of one credential (sealed in the rewritten file and seen by the
// junctions' look-up), its refusals, and writers at once losing nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kv/bexa_rescreds.h"
#include "kv/bexa_rescreds_admin.h"
#include "kv/kv_vault_key.h"
#include "kv/kv_vault_lock.h"
#include "kv/kv_vault_store.h"

namespace {

// Exercises the calls that list and change a user's resource credentials, and judges them by what
// ends up in the vault file. The fixture lays out a policy store, a configuration file that names
// it and a vault with known credentials. Tests change it through a domain handle and read it back
// either by loading the file with its key, apart from any handle, or through the look-up that
// junctions use. A refused change must leave the credentials as they were, and changes made by
// several threads must all survive.
std::string readAll(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each test gets its own tree under /tmp, with the configuration in etc and the store in
// etc/policy, so tests can rewrite the vault freely.
class AdminDir : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vault_admin_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        top_ = tmpl;
        store_ = top_ + "/etc/policy";
        ASSERT_EQ(std::system(("mkdir -p '" + store_ + "'").c_str()), 0);
        { std::ofstream(store_ + "/users.conf") << ""; }
        // The db-file value "policy" is relative and resolves against the directory of the
        // configuration file: top_/etc/vortaned.conf leads to top_/etc/policy, which is store_.
        config_ = top_ + "/etc/vortaned.conf";
        { std::ofstream(config_) << "[ssl]\nssl-local-domain = Default\n[aznapi-configuration]\ndb-file = policy\n"; }
        // One of bob's credentials stands between alice's, so a list of hers has to filter by user
        // as well as keep the file order.
        seed({{"alice", "r:payroll", "al1ce", "old pw"},
              {"bob", "r:payroll", "bobby", "bob-pw"},
              {"alice", "g:apps", "al-apps", "apps-pw"},
              {"alice", "r:mail", "al-mail", "mail-pw"}});
    }
    void TearDown() override {
        // The registry handle is global to the process; closing it here keeps it from outliving
        // the directory it was opened on.
        bexa_registry_close();
        ASSERT_EQ(std::system(("rm -rf '" + top_ + "'").c_str()), 0);
    }
    // Starts from an empty VaultStore and saves it whole, so whatever the file held before is
    // replaced, while the key made by the first call is kept. A failed assertion returns from this
    // function only, not from the test that called it.
    void seed(const std::vector<kvvault::ResourceCredential>& creds) {
        kvvault::VaultStore store;
        std::string error;
        for (const auto& c : creds) ASSERT_TRUE(store.set(c, error)) << error;
        kvvault::VaultKey key;
        ASSERT_TRUE(key.loadOrCreate(kvvault::vaultKeyPath(store_), error)) << error;
        ASSERT_TRUE(store.save(kvvault::vaultPath(store_), key, error)) << error;
    }
    // Loads the key without creating one, so a missing key shows up as a failure and is not
    // papered over by a new one. The checks are EXPECT because the function returns a value.
    kvvault::VaultStore current() {
        kvvault::VaultKey key;
        std::string error;
        EXPECT_TRUE(key.load(kvvault::vaultKeyPath(store_), error)) << error;
        kvvault::VaultStore store;
        unsigned line = 0;
        EXPECT_TRUE(store.load(kvvault::vaultPath(store_), &key, error, line)) << error;
        return store;
    }
    bexa_domain_handle_t* open() {
        bexa_domain_handle_t* h = nullptr;
        EXPECT_EQ(bexa_create_domain_handle(&h, config_.c_str(), "Default"), 0);
        return h;
    }
    // One change through the records as a program makes them.
    static int change(bexa_domain_handle_t* h, const char* user, const char* resource, const char* userId,
                      const char* password, int type = BEXA_AUTHNDATA_PASSWORD) {
        bexa_user_rec_t* u = nullptr;
        bexa_rescreds_rec_t* c = nullptr;
        EXPECT_EQ(bexa_alloc_user(&u), 0);
        EXPECT_EQ(bexa_alloc_rescreds(&c), 0);
        // The records own their strings and bexa_free_user and bexa_free_rescreds release them, so
        // each field gets a copy and never the caller's pointer.
        u->name = bexa_strdup(user);
        u->domain = bexa_strdup("Default");
        c->resource = bexa_strdup(resource);
        // A null userId leaves the field null, which asks for the present user ID to be kept.
        c->user_id = bexa_strdup(userId);
        // Without a password authndata stays null, and the stored password is kept.
        if (password != nullptr) {
            EXPECT_EQ(bexa_alloc_authndata(&c->authndata), 0);
            c->authndata->type = type;
            // The length leaves out the terminating zero.
            c->authndata->length = std::strlen(password);
            c->authndata->value = bexa_strdup(password);
        }
        const int rc = bexa_modify_rescreds(h, u, c);
        // The change does not take the records over: they are freed here whether it was accepted
        // or refused.
        bexa_free_rescreds(c);
        bexa_free_user(u);
        return rc;
    }
    std::string top_, store_, config_;
};

TEST_F(AdminDir, DomainHandleComesFromTheConfigurationFile) {
    struct Case {
        const char* name;
        std::string config;
        int expected;
    };
    const std::string noStore = top_ + "/etc/nostore.conf";
    { std::ofstream(noStore) << "[ssl]\n"; }
    // The directory named here exists but holds no users.conf, which sets this case apart from a
    // configuration that has no db-file at all.
    const std::string notAStore = top_ + "/etc/elsewhere.conf";
    { std::ofstream(notAStore) << "[aznapi-configuration]\ndb-file = " + top_ + "\n"; }
    const std::string absolute = top_ + "/etc/absolute.conf";
    { std::ofstream(absolute) << "[aznapi-configuration]\ndb-file = " + store_ + "\n"; }
    const std::vector<Case> cases = {{"relative store", config_, 0},
                                     {"absolute store", absolute, 0},
                                     {"missing file", top_ + "/etc/none.conf", BEXA_RC_CONFIG_UNREADABLE},
                                     {"no db-file", noStore, BEXA_RC_CONFIG_NO_STORE},
                                     {"directory without a store", notAStore, BEXA_RC_NO_STORE},
                                     {"empty name", "", BEXA_RC_BAD_ARGUMENT}};
    for (const Case& c : cases) {
        bexa_domain_handle_t* h = nullptr;
        EXPECT_EQ(bexa_create_domain_handle(&h, c.config.c_str(), nullptr), c.expected) << c.name;
        // The handle is set exactly when the call succeeds, so in the refused cases the delete
        // below is given a null pointer.
        EXPECT_EQ(h != nullptr, c.expected == 0) << c.name;
        bexa_delete_domain_handle(h);
    }
}

TEST_F(AdminDir, ListHoldsTheUsersCredentialsInFileOrderAndNoPasswordWhenAskedForNames) {
    bexa_domain_handle_t* h = open();
    bexa_user_rec_t* u = nullptr;
    ASSERT_EQ(bexa_alloc_user(&u), 0);
    u->name = bexa_strdup("alice");
    bexa_rescredslist_t* list = nullptr;
    ASSERT_EQ(bexa_alloc_rescredslist(&list), 0);
    bexa_rescreds_rec_t* c = nullptr;
    ASSERT_EQ(bexa_alloc_rescreds(&c), 0);
    // A list that was allocated but not yet filled is an error of its own, distinct from having
    // reached the end.
    EXPECT_EQ(bexa_next_rescreds(h, list, c, 1), BEXA_RC_BAD_LIST);
    ASSERT_EQ(bexa_get_rescredslist(h, u, list), 0);
    std::vector<std::string> seen;
    // The final 1 asks for names only. The same record is filled again at each step, so its
    // strings are copied into seen before the next call.
    while (bexa_next_rescreds(h, list, c, 1) == 0) {
        EXPECT_EQ(c->authndata, nullptr);
        seen.push_back(std::string(c->resource) + " " + c->user_id);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"r:payroll al1ce", "g:apps al-apps", "r:mail al-mail"}));
    // The loop has already met the end once; asking again gives the same answer.
    EXPECT_EQ(bexa_next_rescreds(h, list, c, 1), BEXA_RC_LIST_END);
    // With authentication data: the password comes as type 1.
    ASSERT_EQ(bexa_get_rescredslist(h, u, list), 0);
    // Filling the same list again starts it from the beginning, so the first record is r:payroll
    // with "old pw".
    ASSERT_EQ(bexa_next_rescreds(h, list, c, 0), 0);
    ASSERT_NE(c->authndata, nullptr);
    EXPECT_EQ(c->authndata->type, BEXA_AUTHNDATA_PASSWORD);
    EXPECT_EQ(std::string(c->authndata->value, c->authndata->length), "old pw");
    // A user without credentials has an empty list.
    std::free(u->name);
    u->name = bexa_strdup("carol");
    // Listing a user who has no credentials succeeds, whereas changing a credential of such a user
    // is refused with BEXA_RC_NO_USER_ENTRY.
    ASSERT_EQ(bexa_get_rescredslist(h, u, list), 0);
    EXPECT_EQ(bexa_next_rescreds(h, list, c, 1), BEXA_RC_LIST_END);
    bexa_free_rescreds(c);
    bexa_free_rescredslist(list);
    bexa_free_user(u);
    bexa_delete_domain_handle(h);
}

TEST_F(AdminDir, ChangesAndRefusals) {
    struct Case {
        const char* name;
        const char* user;
        const char* resource;
        const char* userId;
        const char* password;
        int type;
        int expected;
        const char* wantUser;  // alice's r:payroll afterwards
        const char* wantPassword;
    };
    // A null userId or password means "leave this part alone", and both null is refused. The
    // password on two lines carries, after its newline, text shaped like a vault line of its own
    // (user, resource, user ID, password), so accepting it as it stands could add a credential for
    // bob.
    const Case cases[] = {
        {"user ID only", "alice", "r:payroll", "al1ce-2", nullptr, 1, 0, "al1ce-2", "old pw"},
        {"password only", "alice", "r:payroll", nullptr, "n3w pw", 1, 0, "al1ce", "n3w pw"},
        {"both", "alice", "r:payroll", "a2", "both-pw", 1, 0, "a2", "both-pw"},
        {"a resource the user lacks", "alice", "r:hr", "x", nullptr, 1, BEXA_RC_NO_RESOURCE, "al1ce", "old pw"},
        {"a user without credentials", "carol", "r:payroll", "x", nullptr, 1, BEXA_RC_NO_USER_ENTRY, "al1ce",
         "old pw"},
        {"untyped resource", "alice", "payroll", "x", nullptr, 1, BEXA_RC_BAD_RESOURCE, "al1ce", "old pw"},
        {"user ID with a blank", "alice", "r:payroll", "a b", nullptr, 1, BEXA_RC_BAD_USER_ID, "al1ce", "old pw"},
        {"password on two lines", "alice", "r:payroll", nullptr, "a\nbob r:x u p", 1, BEXA_RC_BAD_PASSWORD, "al1ce",
         "old pw"},
        {"password with a blank at its end", "alice", "r:payroll", nullptr, "pw ", 1, BEXA_RC_BAD_PASSWORD, "al1ce",
         "old pw"},
        {"not a password", "alice", "r:payroll", nullptr, "pw", 7, BEXA_RC_BAD_AUTHN_TYPE, "al1ce", "old pw"},
        {"nothing to change", "alice", "r:payroll", nullptr, nullptr, 1, BEXA_RC_BAD_ARGUMENT, "al1ce", "old pw"},
    };
    for (const Case& c : cases) {
        // Seeded anew for every case, so the expected "al1ce" and "old pw" do not depend on what
        // an earlier case changed.
        seed({{"alice", "r:payroll", "al1ce", "old pw"},
              {"bob", "r:payroll", "bobby", "bob-pw"},
              {"alice", "g:apps", "al-apps", "apps-pw"}});
        bexa_domain_handle_t* h = open();
        EXPECT_EQ(change(h, c.user, c.resource, c.userId, c.password, c.type), c.expected) << c.name;
        bexa_delete_domain_handle(h);
        // Loaded from the file after the handle is gone, so the check sees what was written and
        // not what the handle may remember.
        kvvault::VaultStore after = current();
        const kvvault::ResourceCredential* mine = after.find("alice", "r:payroll");
        ASSERT_NE(mine, nullptr) << c.name;
        EXPECT_EQ(mine->resourceUser, c.wantUser) << c.name;
        EXPECT_EQ(mine->password, c.wantPassword) << c.name;
        // The others are kept as they were, and nothing is added.
        EXPECT_EQ(after.credentials().size(), 3u) << c.name;
        EXPECT_EQ(after.find("bob", "r:payroll")->password, "bob-pw") << c.name;
        EXPECT_EQ(after.find("alice", "g:apps")->resourceUser, "al-apps") << c.name;
        // Every password stays sealed in the file.
        if (c.password != nullptr && c.expected == 0) {
            // Searches the raw bytes of the file. Only accepted changes are checked: a refused
            // password was never to be written, and one as short as "pw" could turn up in sealed
            // text by chance.
            EXPECT_EQ(readAll(kvvault::vaultPath(store_)).find(c.password), std::string::npos) << c.name;
        }
    }
}

TEST_F(AdminDir, JunctionLookUpSeesTheChange) {
    // The registry is opened before the change and stays open across it, so the second look-up has
    // to notice the rewritten file without being opened again.
    ASSERT_EQ(bexa_registry_open(store_.c_str(), nullptr), 0u);
    bexa_user_t who{"alice", "Default"};
    // The caller sets resource; the look-up fills in user_id and password, which bexa_rescred_free
    // releases afterwards.
    bexa_rescred_t before{};
    before.resource = "r:payroll";
    ASSERT_EQ(bexa_get_rescreds(bexa_registry_handle, &who, &before), 0u);
    EXPECT_STREQ(before.password, "old pw");
    bexa_rescred_free(&before);
    bexa_domain_handle_t* h = open();
    ASSERT_EQ(change(h, "alice", "r:payroll", "al-new", "fresh-pw"), 0);
    bexa_delete_domain_handle(h);
    bexa_rescred_t after{};
    after.resource = "r:payroll";
    ASSERT_EQ(bexa_get_rescreds(bexa_registry_handle, &who, &after), 0u);
    EXPECT_STREQ(after.user_id, "al-new");
    EXPECT_STREQ(after.password, "fresh-pw");
    bexa_rescred_free(&after);
}

// Writers at once, each changing its own credential many times: every
// last change is in the file (without the lock one would write back what
// it read before the other's change).
TEST_F(AdminDir, ConcurrentChangesLoseNothing) {
    // Three writers with 25 rounds each make 75 changes to one file, each on a credential no other
    // writer touches, so any lost change comes from overlapping writes.
    constexpr int kRounds = 25;
    const char* resources[] = {"r:payroll", "g:apps", "r:mail"};
    std::vector<std::thread> writers;
    // Sized before the threads start; each thread touches only its own element, so the vector
    // needs no lock.
    std::vector<int> failures(3, 0);
    for (int w = 0; w < 3; ++w) {
        // w is captured by value because the loop goes on changing it; the rest is captured by
        // reference and outlives the threads, which are joined below.
        writers.emplace_back([&, w] {
            bexa_domain_handle_t* h = nullptr;
            // Each writer opens its own handle, so nothing in a shared handle can keep the writers
            // apart. A failed open is recorded as -1, which cannot be mistaken for a count of
            // failed changes.
            if (bexa_create_domain_handle(&h, config_.c_str(), nullptr) != 0) {
                failures[w] = -1;
                return;
            }
            for (int i = 0; i < kRounds; ++i) {
                const std::string id = "w" + std::to_string(w) + "-" + std::to_string(i);
                if (change(h, "alice", resources[w], id.c_str(), ("pw-" + id).c_str()) != 0) ++failures[w];
            }
            bexa_delete_domain_handle(h);
        });
    }
    for (auto& t : writers) t.join();
    EXPECT_EQ(failures, (std::vector<int>{0, 0, 0}));
    kvvault::VaultStore after = current();
    for (int w = 0; w < 3; ++w) {
        // The last round is kRounds - 1, so writer 0 must have left user ID "w0-24" and password
        // "pw-w0-24".
        const std::string last = "w" + std::to_string(w) + "-" + std::to_string(kRounds - 1);
        const kvvault::ResourceCredential* c = after.find("alice", resources[w]);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->resourceUser, last);
        EXPECT_EQ(c->password, "pw-" + last);
    }
    // No writer names bob, yet his credential must come through all the changes made around it.
    EXPECT_EQ(after.find("bob", "r:payroll")->password, "bob-pw");
    struct stat st {};
    // The lock file has its own path derived from the vault's and is still there after the writers
    // end. The mask 0777 drops the file type bits from the mode before it is compared.
    ASSERT_EQ(stat(kvvault::vaultLockPath(kvvault::vaultPath(store_)).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
