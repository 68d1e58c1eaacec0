// The administration calls the plug-in's configuration program makes, over
// a real store policyctl made, of either kind (the stanza files of a
// directory, and a policy directory in slapd): the context of a login,
// object spaces told from other objects, action groups and their actions,
// ACL and group removal, group objects and imports, the statuses and
// reasons callers tell apart, and the server registration with a password
// of its own.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kvtest/directory_policy_store.h"
#include "kvtest/policy_store.h"
#include "ytadmin.h"
#include "ytadmin_policy.h"
#include "ytadmin_resolve.h"

namespace {

// The parameter of the whole suite. Each TEST_P below runs once per value, so a check that holds
// for one kind only has to branch or skip by KindOfStore::files().
enum class StoreKind { kFiles, kDirectory };

// One store of the kind, administrator yt_admin: where the calls find it,
// policyctl on it, and a private directory for the test's files.
class KindOfStore {
public:
    // Sets exactly one of files_ and directory_, and the accessors below pick by that. A stanza
    // store brings its own root and password file; for a directory this class makes both itself
    // and hands the password file over.
    explicit KindOfStore(StoreKind kind) : kind_(kind) {
        if (kind == StoreKind::kFiles) {
            files_ = std::make_unique<kvtest::PolicyStore>();
            root_ = files_->root();
            std::ifstream in(root_ + "/admin.pw");
            // getline drops the line end, so password_ is the bare text that the login call takes.
            std::getline(in, password_);
            ready_ = files_->created();
            return;
        }
        // mkdtemp writes the name it chose over the X's, so this must be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/admin-directory-XXXXXX";
        root_ = ::mkdtemp(pattern);
        password_ = "Adm1n-pass-" + std::to_string(::getpid());
        // root_ must be set by now, as writeFile builds its path from it, and the file must exist
        // before the store below is given its path.
        const std::string pw = writeFile("admin.pw", password_ + "\n");
        directory_ = std::make_unique<kvtest::DirectoryPolicyStore>(root_ + "/directory", "yt_admin", pw);
        ready_ = directory_->created();
    }
    // The directory store goes first, while the files under root_ are still there; left to the
    // member destructors it would go only after remove_all. A stanza store's root_ comes from the
    // PolicyStore, so it is not removed here. The error_code form keeps a failed removal from
    // throwing out of a destructor.
    ~KindOfStore() {
        directory_.reset();
        std::error_code ignored;
        if (kind_ == StoreKind::kDirectory) std::filesystem::remove_all(root_, ignored);
    }
    // Only a directory store can be unavailable, and SetUp then skips the test. A store that is
    // available but not ready is a failure.
    bool unavailable() const { return directory_ != nullptr && directory_->unavailable(); }
    std::string error() const { return directory_ != nullptr ? directory_->error() : "policyctl create failed"; }
    bool ready() const { return ready_; }
    const std::string& root() const { return root_; }
    const std::string& password() const { return password_; }
    bool files() const { return kind_ == StoreKind::kFiles; }
    std::string location() const { return files() ? files_->store() : directory_->location(); }
    // A location of this kind where no store answers.
    std::string missingLocation() const { return files() ? root_ + "/none" : directory_->unansweredLocation(); }
    int ctl(const std::vector<std::string>& args) const { return kvtest::policyctl(location(), args); }
    // The stream is a temporary that closes at the end of its statement, so the text is written
    // out before the path goes to a caller that has another program read it.
    std::string writeFile(const std::string& name, const std::string& text) const {
        const std::string path = root_ + "/" + name;
        std::ofstream(path) << text;
        return path;
    }

private:
    StoreKind kind_;
    std::unique_ptr<kvtest::PolicyStore> files_;
    std::unique_ptr<kvtest::DirectoryPolicyStore> directory_;
    std::string root_;
    std::string password_;
    bool ready_ = false;
};

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Gives each test a fresh store and a context logged in to it. All calls share response_: a test
// that expects a refusal reads message(), code() or the reason first and then calls release(), so
// that the next call starts with a null response.
class AdminPolicyObjects : public ::testing::TestWithParam<StoreKind> {
protected:
    void SetUp() override {
        store_ = std::make_unique<KindOfStore>(GetParam());
        // A skip or a failed assertion leaves SetUp at once and the test body does not run, but
        // TearDown still does, with context_ null.
        if (store_->unavailable()) GTEST_SKIP() << store_->error();
        ASSERT_TRUE(store_->ready()) << store_->error();
        password_ = store_->password();
        // The login below takes no store argument; it finds the store through this variable, which
        // must therefore be set first.
        setenv("YTADMIN_POLICY_STORE", store_->location().c_str(), 1);
        ASSERT_EQ(ytadmin_context_create3("yt_admin", password_.c_str(), "Default", "UTF8", nullptr, nullptr, nullptr,
                                          nullptr, nullptr, &context_, &response_),
                  1)
            << message();
        release();
    }
    // Also runs after a skipped or failed SetUp, hence the null check. Ending a context and giving
    // back its memory are two steps, in this order, and the store outlives both. The variable is
    // cleared so that it does not go on naming a store that is gone.
    void TearDown() override {
        release();
        if (context_ != nullptr) {
            ytadmin_context_delete(context_, &response_);
            release();
            ytadmin_free(context_);
        }
        unsetenv("YTADMIN_POLICY_STORE");
        store_.reset();
    }
    // Setting the pointer to null keeps a second release, such as the one TearDown makes, from
    // freeing the same response twice.
    void release() {
        ytadmin_free(response_);
        response_ = nullptr;
    }
    // Empty when there is no response or it holds no entry, so it can be streamed behind an
    // assertion whatever the call left.
    std::string message() const {
        return response_ != nullptr && ytadmin_response_getcount(response_) > 0 ? ytadmin_response_getmessage(response_, 0)
                                                                                : "";
    }
    // Reads the first entry of response_, so it must come before release() and after a call that
    // left a response.
    unsigned long code() const { return ytadmin_response_getcode(response_, 0); }
    // Takes the listing call as a function pointer. The call hands over an array and each string
    // in it, so every name is copied and freed by itself before the array is.
    std::vector<std::string> names(int (*list)(ytadmin_context*, unsigned long*, char***, ytadmin_response**)) {
        unsigned long count = 0;
        char** out = nullptr;
        EXPECT_EQ(list(context_, &count, &out, &response_), 1) << message();
        release();
        std::vector<std::string> got;
        for (unsigned long i = 0; i < count; ++i) {
            got.push_back(out[i]);
            ytadmin_free(out[i]);
        }
        ytadmin_free(out);
        return got;
    }
    // A directory gives its entries in no fixed order.
    std::set<std::string> spaces() {
        const std::vector<std::string> got = names(ytadmin_objectspace_list);
        return {got.begin(), got.end()};
    }
    // Unlike names(), this does not fail the test on a refusal but adds "failed:" and the status
    // code to the result, so a test can compare a refusal and a listing in the same way. The code
    // is read before release() drops it.
    std::vector<std::string> actions(const char* group) {
        unsigned long count = 0;
        char** out = nullptr;
        const int ok = ytadmin_action_list_in_group(context_, group, &count, &out, &response_);
        std::vector<std::string> got;
        for (unsigned long i = 0; i < count; ++i) {
            got.push_back(out[i]);
            ytadmin_free(out[i]);
        }
        ytadmin_free(out);
        if (ok != 1) got.push_back("failed:" + std::to_string(code()));
        release();
        return got;
    }

    std::unique_ptr<KindOfStore> store_;
    std::string password_;
    ytadmin_context* context_ = nullptr;
    ytadmin_response* response_ = nullptr;
};

// The wrong password and the missing store are tried one at a time: the second login uses the
// right password, so only the location can be what refuses it. context_ itself stays logged in for
// TearDown.
TEST_P(AdminPolicyObjects, AContextIsMadeOnlyForALoginTheStoreAccepts) {
    ytadmin_context* other = nullptr;
    EXPECT_EQ(ytadmin_context_create3("yt_admin", "wrong", "Default", "UTF8", nullptr, nullptr, nullptr, nullptr, nullptr,
                                      &other, &response_),
              0);
    // A refused login must leave the out pointer null, so that a caller has no context to free.
    EXPECT_EQ(other, nullptr);
    EXPECT_FALSE(ytadmin_response_getok(response_));
    release();
    // A store that is not there is a policy server that does not answer.
    setenv("YTADMIN_POLICY_STORE", store_->missingLocation().c_str(), 1);
    EXPECT_EQ(ytadmin_context_create3("yt_admin", password_.c_str(), "Default", "UTF8", nullptr, nullptr, nullptr,
                                      nullptr, nullptr, &other, &response_),
              0);
    EXPECT_EQ(code(), YTADMIN_STATUS_NOT_RESPONDING);
}

TEST_P(AdminPolicyObjects, ObjectSpacesAreListedApartFromOtherObjects) {
    ASSERT_EQ(ytadmin_objectspace_create(context_, "/KVSarnik", 0, "root", &response_), 1) << message();
    ASSERT_EQ(ytadmin_protobj_create(context_, "/KVSarnik/file", 2, "a file", &response_), 1) << message();
    // /Management and /Vortane are in the new store from the start. /KVSarnik/file was made by
    // ytadmin_protobj_create and must not show up here although it lies under a space.
    EXPECT_EQ(spaces(), (std::set<std::string>{"/Management", "/Vortane", "/KVSarnik"}));
    EXPECT_EQ(ytadmin_objectspace_create(context_, "/KVSarnik", 0, "again", &response_), 0);
    // Status and reason are told apart here: a second space gives a status of its own with the
    // general reason YTADMIN_REASON_EXISTS, while a second plain object below gives that reason's
    // value as its code too.
    EXPECT_EQ(code(), YTADMIN_STATUS_OBJSPACE_EXISTS);
    EXPECT_EQ(ytadmin_response_getreason(response_), YTADMIN_REASON_EXISTS);
    release();
    EXPECT_EQ(ytadmin_protobj_create(context_, "/KVSarnik/file", 2, "again", &response_), 0);
    EXPECT_EQ(code(), YTADMIN_REASON_EXISTS) << "an object that is not a space keeps code 1";
    release();
    // Attached so that the removal of the space has an attachment to deal with; the listing by
    // policyctl at the end shows that the store can still be read after it.
    ASSERT_EQ(ytadmin_protobj_attachacl(context_, "/KVSarnik", "default-vortane", &response_), 1) << message();
    ASSERT_EQ(ytadmin_objectspace_delete(context_, "/KVSarnik", &response_), 1) << message();
    EXPECT_EQ(spaces(), (std::set<std::string>{"/Management", "/Vortane"}));
    EXPECT_EQ(ytadmin_objectspace_delete(context_, "/KVSarnik/file", &response_), 0) << "not an object space";
    release();
    EXPECT_EQ(store_->ctl({"attachment", "list"}), 0) << "the store still loads";
}

TEST_P(AdminPolicyObjects, ActionGroupsTheirActionsAndTheirRemoval) {
    // Comparing the whole vector also shows that no name came back along with the refusal.
    EXPECT_EQ(actions("KVSarnik"), (std::vector<std::string>{"failed:" + std::to_string(YTADMIN_STATUS_NO_ACTION_GROUP)}));
    ASSERT_EQ(ytadmin_action_group_create(context_, "KVSarnik", &response_), 1) << message();
    for (const char* letter : {"r", "p"})
        ASSERT_EQ(ytadmin_action_create_in_group(context_, letter, "Label", "HTTP", "KVSarnik", &response_), 1)
            << message();
    EXPECT_EQ(ytadmin_action_create_in_group(context_, "r", "Again", "HTTP", "KVSarnik", &response_), 0);
    EXPECT_EQ(ytadmin_response_getreason(response_), YTADMIN_REASON_EXISTS);
    release();
    // An action is a single letter. Had "rr" been stored, the listing below would hold three names
    // instead of two.
    EXPECT_EQ(ytadmin_action_create_in_group(context_, "rr", "Two", "HTTP", "KVSarnik", &response_), 0);
    release();
    std::vector<std::string> letters = actions("KVSarnik");
    // Sorted because a directory gives its entries in no fixed order; the letters were made as r,
    // then p.
    std::sort(letters.begin(), letters.end());
    EXPECT_EQ(letters, (std::vector<std::string>{"p", "r"}));
    ASSERT_EQ(ytadmin_acl_create(context_, "default-kvsarnik", &response_), 1);
    // The letters behind [KVSarnik] are looked up in that group, which holds p and r. Case counts,
    // so R is unknown and the whole string is refused, while "T[KVSarnik]r" passes below. T stands
    // before the brackets and need not be in the group.
    ASSERT_EQ(ytadmin_acl_setanyother(context_, "default-kvsarnik", "T[KVSarnik]Rr", &response_), 0)
        << "R is not an action of the group";
    release();
    ASSERT_EQ(ytadmin_acl_setanyother(context_, "default-kvsarnik", "T[KVSarnik]r", &response_), 1) << message();
    ASSERT_EQ(ytadmin_protobj_attachacl(context_, "/Vortane", "default-kvsarnik", &response_), 1) << message();
    // The group goes while an ACL entry still grants its r, and further down the ACL goes while
    // still attached to /Vortane. Neither use blocks the removal; the last listing checks what is
    // left in the store.
    ASSERT_EQ(ytadmin_action_group_delete(context_, "KVSarnik", &response_), 1) << message();
    // Removing a second time is an error with its own status, not a silent success.
    EXPECT_EQ(ytadmin_action_group_delete(context_, "KVSarnik", &response_), 0);
    EXPECT_EQ(code(), YTADMIN_STATUS_NO_ACTION_GROUP);
    release();
    ASSERT_EQ(ytadmin_acl_delete(context_, "default-kvsarnik", &response_), 1) << message();
    EXPECT_EQ(ytadmin_acl_delete(context_, "default-kvsarnik", &response_), 0);
    EXPECT_EQ(code(), YTADMIN_STATUS_NO_ACL);
    release();
    EXPECT_EQ(store_->ctl({"attachment", "list"}), 0) << "no attachment or entry names what is gone";
}

TEST_P(AdminPolicyObjects, GroupObjectsImportsRemovalAndSpelling) {
    ytadmin_group* group = nullptr;
    ASSERT_EQ(ytadmin_group_get(context_, "yt-admin", &group, &response_), 1) << message();
    EXPECT_STREQ(ytadmin_group_getid(group), "yt-admin");
    const std::string adminsDn = ytadmin_group_getdn(group);
    ytadmin_free(group);
    EXPECT_EQ(ytadmin_group_create2(context_, "yt-admin", "cn=x", "yt-admin", nullptr, &response_), 0);
    EXPECT_EQ(ytadmin_response_getreason(response_), YTADMIN_REASON_EXISTS);
    release();
    ASSERT_EQ(ytadmin_group_import2(context_, "kvsarnik-servers", "cn=kvsarnik-servers,o=test", nullptr, &response_), 1)
        << message();
    // The name "other" is new, so the refusal can only come from the DN. It differs from the
    // stored one in the case of "CN" alone, which does not make it another DN.
    EXPECT_EQ(ytadmin_group_import2(context_, "other", "CN=kvsarnik-servers,o=test", nullptr, &response_), 0)
        << "a DN the store holds already";
    EXPECT_EQ(ytadmin_response_getreason(response_), YTADMIN_REASON_EXISTS);
    release();
    // Gives the group an ACL entry, so that its removal next is tried on a group still in use.
    ASSERT_EQ(ytadmin_acl_setgroup(context_, "default-vortane", "kvsarnik-servers", "T", &response_), 1) << message();
    ASSERT_EQ(ytadmin_group_delete2(context_, "kvsarnik-servers", 1, &response_), 1) << message();
    EXPECT_EQ(ytadmin_group_get(context_, "kvsarnik-servers", &group, &response_), 0);
    release();
    EXPECT_EQ(store_->ctl({"attachment", "list"}), 0);
    // policyctl spells the security group in lower case; look-ups are exact.
    EXPECT_EQ(util_resolve_systemid("SecurityGroup"), "securitygroup");
    // An old name maps to the one the store uses, and a name without a mapping comes back
    // unchanged, so a caller can pass any name through.
    EXPECT_EQ(util_resolve_systemid("sec_warden"), "yt_admin");
    EXPECT_EQ(util_resolve_systemid("nobody-here"), "nobody-here");
}

TEST_P(AdminPolicyObjects, TheRegistrationMakesAPasswordAndNamesTheServersStore) {
    const std::string db = store_->root() + "/kvsarnik.db";
    const std::string conf = store_->writeFile("kvsarnik.conf", "[aznapi-configuration]\ndb-file = " + db + "\n");
    const std::string keys = store_->root() + "/keys";
    ASSERT_EQ(mkdir(keys.c_str(), 0700), 0);
    // No count goes with this array; the null pointer ends it.
    const char* groups[] = {"securitygroup", nullptr};
    ASSERT_EQ(ytadmin_cfg_configureserver3(context_, conf.c_str(), keys.c_str(), "KVSarnik", "host.test", 1, 0, 1, 7237,
                                           1, 0, 0, 0, 1, groups, "server", &response_),
              1)
        << message();
    const std::string text = readAll(conf);
    EXPECT_NE(text.find("azn-server-name = KVSarnik"), std::string::npos) << text;
    // The principal's name is the server name and the host joined by a slash: "KVSarnik" and
    // "host.test" give KVSarnik/host.test, the name the user and group calls below must use.
    EXPECT_NE(text.find("kv-user-name = KVSarnik/host.test"), std::string::npos) << text;
    EXPECT_EQ(text.find("kv-user-pwd = "), std::string::npos) << "the password stays protected";
    struct stat st {};
    ASSERT_EQ(stat((conf + ".secrets").c_str(), &st), 0);
    // The mask drops the file type bits of st_mode and leaves the permissions, which must be
    // exactly read and write for the owner.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    if (store_->files()) {
        // The server's local copy of a stanza store is a link to it.
        EXPECT_EQ(std::filesystem::read_symlink(db), store_->location());
    } else {
        // A directory store is selected for the server, which keeps its
        // last read at db-file.
        EXPECT_NE(text.find("policy-store = directory"), std::string::npos) << text;
        EXPECT_NE(text.find("suffix = ou=policy,"), std::string::npos) << text;
        EXPECT_NE(text.find("snapshot-file = " + db), std::string::npos) << text;
        // symlink_status looks at the name itself. A plain exists() follows links and would miss
        // one that leads nowhere.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(db))) << "nothing links to a directory";
    }
    // The file as the server reads it names the store the principal went to.
    EXPECT_EQ(kvtest::policyctl(conf, {"user", "show", "KVSarnik/host.test"}), 0);
    const char* const members[] = {"KVSarnik/host.test"};
    // Works only because the registration put the principal into the group named in groups. The
    // same call again is refused, as the member is gone by then.
    ASSERT_EQ(ytadmin_group_removemembers(context_, "securitygroup", 1, members, &response_), 1) << message();
    EXPECT_EQ(ytadmin_group_removemembers(context_, "securitygroup", 1, members, &response_), 0);
    release();
    ASSERT_EQ(ytadmin_cfg_unconfigureserver(context_, conf.c_str(), "KVSarnik", "host.test", &response_), 1)
        << message();
    EXPECT_NE(store_->ctl({"user", "show", "KVSarnik/host.test"}), 0) << "the principal is gone";
}

TEST_P(AdminPolicyObjects, TheStoresLinkIsNeverMadeThroughALinkTheServersAccountPlanted) {
    if (!store_->files()) GTEST_SKIP() << "only a stanza store is linked";
    if (geteuid() != 0) GTEST_SKIP() << "needs root to plant a link as another account";
    // The server's account owns its directory and replaces "db" by a link
    // to a directory of root's: the registration must not add a link there.
    const std::string var = store_->root() + "/var";
    const std::string victim = store_->root() + "/victim";
    ASSERT_EQ(mkdir(var.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(victim.c_str(), 0755), 0);
    ASSERT_EQ(symlink(victim.c_str(), (var + "/db").c_str()), 0);
    // lchown changes the link itself. chown would follow it and give victim away, which would then
    // no longer be a directory of root's.
    ASSERT_EQ(lchown((var + "/db").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown(var.c_str(), 65534, 65534), 0);
    // Seen through the planted link, this path means victim/kvsarnik.db, which is where a link
    // would land if the registration followed it.
    const std::string db = var + "/db/kvsarnik.db";
    const std::string conf = store_->writeFile("kvsarnik.conf", "[aznapi-configuration]\ndb-file = " + db + "\n");
    const std::string keys = store_->root() + "/keys";
    ASSERT_EQ(mkdir(keys.c_str(), 0700), 0);
    const char* groups[] = {"securitygroup", nullptr};
    // The whole registration is refused, not just the link left out, and the message says which
    // step stopped it.
    EXPECT_EQ(ytadmin_cfg_configureserver3(context_, conf.c_str(), keys.c_str(), "KVSarnik", "host.test", 1, 0, 1, 7237,
                                           1, 0, 0, 0, 1, groups, "server", &response_),
              0);
    EXPECT_NE(message().find("cannot link"), std::string::npos) << message();
    release();
    EXPECT_TRUE(std::filesystem::is_empty(victim)) << "nothing was made behind the planted link";
}

INSTANTIATE_TEST_SUITE_P(BothStores, AdminPolicyObjects, ::testing::Values(StoreKind::kFiles, StoreKind::kDirectory),
                         [](const ::testing::TestParamInfo<StoreKind>& info) {
                             // Becomes the last part of each test's name, as in
                             // BothStores/AdminPolicyObjects.<test>/Directory. The test library
                             // takes only letters, digits and underscores here, and the names must
                             // differ.
                             return info.param == StoreKind::kFiles ? "StanzaFiles" : "Directory";
                         });

}  // namespace
