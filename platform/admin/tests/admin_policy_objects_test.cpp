// The administration calls the plug-in's configuration program makes, over
// a real store policyctl made: the context of a login, object spaces told
// from other objects, action groups and their actions, ACL and group
// removal, group objects and imports, the statuses and reasons callers
// tell apart, and the server registration with a password of its own.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kvtest/policy_store.h"
#include "ytadmin.h"
#include "ytadmin_policy.h"
#include "ytadmin_resolve.h"

namespace {

class AdminPolicyObjects : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(store_.created());
        std::ifstream in(store_.root() + "/admin.pw");
        std::getline(in, password_);
        setenv("YTADMIN_POLICY_STORE", store_.store().c_str(), 1);
        ASSERT_EQ(ytadmin_context_create3("yt_admin", password_.c_str(), "Default", "UTF8", nullptr, nullptr, nullptr,
                                          nullptr, nullptr, &context_, &response_),
                  1)
            << message();
        release();
    }
    void TearDown() override {
        release();
        if (context_ != nullptr) {
            ytadmin_context_delete(context_, &response_);
            release();
            ytadmin_free(context_);
        }
        unsetenv("YTADMIN_POLICY_STORE");
    }
    void release() {
        ytadmin_free(response_);
        response_ = nullptr;
    }
    std::string message() const {
        return response_ != nullptr && ytadmin_response_getcount(response_) > 0 ? ytadmin_response_getmessage(response_, 0)
                                                                                : "";
    }
    unsigned long code() const { return ytadmin_response_getcode(response_, 0); }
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

    kvtest::PolicyStore store_;
    std::string password_;
    ytadmin_context* context_ = nullptr;
    ytadmin_response* response_ = nullptr;
};

TEST_F(AdminPolicyObjects, AContextIsMadeOnlyForALoginTheStoreAccepts) {
    ytadmin_context* other = nullptr;
    EXPECT_EQ(ytadmin_context_create3("yt_admin", "wrong", "Default", "UTF8", nullptr, nullptr, nullptr, nullptr, nullptr,
                                      &other, &response_),
              0);
    EXPECT_EQ(other, nullptr);
    EXPECT_FALSE(ytadmin_response_getok(response_));
    release();
    // A store that is not there is a policy server that does not answer.
    setenv("YTADMIN_POLICY_STORE", (store_.root() + "/none").c_str(), 1);
    EXPECT_EQ(ytadmin_context_create3("yt_admin", password_.c_str(), "Default", "UTF8", nullptr, nullptr, nullptr,
                                      nullptr, nullptr, &other, &response_),
              0);
    EXPECT_EQ(code(), YTADMIN_STATUS_NOT_RESPONDING);
}

TEST_F(AdminPolicyObjects, ObjectSpacesAreListedApartFromOtherObjects) {
    ASSERT_EQ(ytadmin_objectspace_create(context_, "/KVSarnik", 0, "root", &response_), 1) << message();
    ASSERT_EQ(ytadmin_protobj_create(context_, "/KVSarnik/file", 2, "a file", &response_), 1) << message();
    EXPECT_EQ(names(ytadmin_objectspace_list), (std::vector<std::string>{"/Management", "/Vortane", "/KVSarnik"}));
    EXPECT_EQ(ytadmin_objectspace_create(context_, "/KVSarnik", 0, "again", &response_), 0);
    EXPECT_EQ(code(), YTADMIN_STATUS_OBJSPACE_EXISTS);
    EXPECT_EQ(ytadmin_response_getreason(response_), YTADMIN_REASON_EXISTS);
    release();
    EXPECT_EQ(ytadmin_protobj_create(context_, "/KVSarnik/file", 2, "again", &response_), 0);
    EXPECT_EQ(code(), YTADMIN_REASON_EXISTS) << "an object that is not a space keeps code 1";
    release();
    ASSERT_EQ(ytadmin_protobj_attachacl(context_, "/KVSarnik", "default-vortane", &response_), 1) << message();
    ASSERT_EQ(ytadmin_objectspace_delete(context_, "/KVSarnik", &response_), 1) << message();
    EXPECT_EQ(names(ytadmin_objectspace_list), (std::vector<std::string>{"/Management", "/Vortane"}));
    EXPECT_EQ(ytadmin_objectspace_delete(context_, "/KVSarnik/file", &response_), 0) << "not an object space";
    release();
    EXPECT_EQ(store_.ctl({"attachment", "list"}), 0) << "the store still loads";
}

TEST_F(AdminPolicyObjects, ActionGroupsTheirActionsAndTheirRemoval) {
    EXPECT_EQ(actions("KVSarnik"), (std::vector<std::string>{"failed:" + std::to_string(YTADMIN_STATUS_NO_ACTION_GROUP)}));
    ASSERT_EQ(ytadmin_action_group_create(context_, "KVSarnik", &response_), 1) << message();
    for (const char* letter : {"r", "p"})
        ASSERT_EQ(ytadmin_action_create_in_group(context_, letter, "Label", "HTTP", "KVSarnik", &response_), 1)
            << message();
    EXPECT_EQ(ytadmin_action_create_in_group(context_, "r", "Again", "HTTP", "KVSarnik", &response_), 0);
    EXPECT_EQ(ytadmin_response_getreason(response_), YTADMIN_REASON_EXISTS);
    release();
    EXPECT_EQ(ytadmin_action_create_in_group(context_, "rr", "Two", "HTTP", "KVSarnik", &response_), 0);
    release();
    EXPECT_EQ(actions("KVSarnik"), (std::vector<std::string>{"r", "p"}));
    ASSERT_EQ(ytadmin_acl_create(context_, "default-kvsarnik", &response_), 1);
    ASSERT_EQ(ytadmin_acl_setanyother(context_, "default-kvsarnik", "T[KVSarnik]Rr", &response_), 0)
        << "R is not an action of the group";
    release();
    ASSERT_EQ(ytadmin_acl_setanyother(context_, "default-kvsarnik", "T[KVSarnik]r", &response_), 1) << message();
    ASSERT_EQ(ytadmin_protobj_attachacl(context_, "/Vortane", "default-kvsarnik", &response_), 1) << message();
    ASSERT_EQ(ytadmin_action_group_delete(context_, "KVSarnik", &response_), 1) << message();
    EXPECT_EQ(ytadmin_action_group_delete(context_, "KVSarnik", &response_), 0);
    EXPECT_EQ(code(), YTADMIN_STATUS_NO_ACTION_GROUP);
    release();
    ASSERT_EQ(ytadmin_acl_delete(context_, "default-kvsarnik", &response_), 1) << message();
    EXPECT_EQ(ytadmin_acl_delete(context_, "default-kvsarnik", &response_), 0);
    EXPECT_EQ(code(), YTADMIN_STATUS_NO_ACL);
    release();
    EXPECT_EQ(store_.ctl({"attachment", "list"}), 0) << "no attachment or entry names what is gone";
}

TEST_F(AdminPolicyObjects, GroupObjectsImportsRemovalAndSpelling) {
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
    EXPECT_EQ(ytadmin_group_import2(context_, "other", "CN=kvsarnik-servers,o=test", nullptr, &response_), 0)
        << "a DN the store holds already";
    EXPECT_EQ(ytadmin_response_getreason(response_), YTADMIN_REASON_EXISTS);
    release();
    ASSERT_EQ(ytadmin_acl_setgroup(context_, "default-vortane", "kvsarnik-servers", "T", &response_), 1) << message();
    ASSERT_EQ(ytadmin_group_delete2(context_, "kvsarnik-servers", 1, &response_), 1) << message();
    EXPECT_EQ(ytadmin_group_get(context_, "kvsarnik-servers", &group, &response_), 0);
    release();
    EXPECT_EQ(store_.ctl({"attachment", "list"}), 0);
    // policyctl spells the security group in lower case; look-ups are exact.
    EXPECT_EQ(util_resolve_systemid("SecurityGroup"), "securitygroup");
    EXPECT_EQ(util_resolve_systemid("sec_warden"), "yt_admin");
    EXPECT_EQ(util_resolve_systemid("nobody-here"), "nobody-here");
}

TEST_F(AdminPolicyObjects, TheRegistrationMakesAPasswordAndNamesTheServer) {
    const std::string conf = store_.writeFile("kvsarnik.conf", "[aznapi-configuration]\n");
    const std::string keys = store_.root() + "/keys";
    ASSERT_EQ(mkdir(keys.c_str(), 0700), 0);
    const char* groups[] = {"securitygroup", nullptr};
    ASSERT_EQ(ytadmin_cfg_configureserver3(context_, conf.c_str(), keys.c_str(), "KVSarnik", "host.test", 1, 0, 1, 7237,
                                           1, 0, 0, 0, 1, groups, "server", &response_),
              1)
        << message();
    std::ifstream in(conf);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("azn-server-name = KVSarnik"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("kv-user-name = KVSarnik/host.test"), std::string::npos) << text.str();
    EXPECT_EQ(text.str().find("kv-user-pwd = "), std::string::npos) << "the password stays protected";
    struct stat st {};
    ASSERT_EQ(stat((conf + ".secrets").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const char* const members[] = {"KVSarnik/host.test"};
    ASSERT_EQ(ytadmin_group_removemembers(context_, "securitygroup", 1, members, &response_), 1) << message();
    EXPECT_EQ(ytadmin_group_removemembers(context_, "securitygroup", 1, members, &response_), 0);
    release();
    ASSERT_EQ(ytadmin_cfg_unconfigureserver(context_, conf.c_str(), "KVSarnik", "host.test", &response_), 1)
        << message();
}

}  // namespace
