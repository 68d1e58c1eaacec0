// The ACL entries the plug-in's configuration program writes through the
// administration calls, over a real store whose action group "KVSarnik"
// policyctl made: entries with primary letters and bracketed group parts
// are stored, bad ones refused naming the entry with the store unchanged,
// and the access question of the calls reads the group parts too.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include "kvtest/policy_store.h"
#include "ytadmin.h"
#include "ytadmin_policy.h"

namespace {

// Each test starts with a store of its own, an administrator's context and an empty ACL
// "default-kvsarnik". SetUp makes the action group and its actions with policyctl before the
// context is opened. Every administration call writes its outcome into the one slot response_, so
// message() and code() must be read before release() empties it for the next call.
class AdminAclEntries : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(store_.created());
        ASSERT_EQ(store_.ctl({"action-group", "create", "KVSarnik"}), 0);
        // Only r, R and p exist inside KVSarnik, which is what makes "[KVSarnik]Rr" storable below
        // and "[KVSarnik]!" not.
        for (const char* letter : {"r", "R", "p"})
            ASSERT_EQ(store_.ctl({"action", "create", letter, "Label", "HTTP", "KVSarnik"}), 0);
        ASSERT_EQ(store_.ctl({"group", "add", "kvsarnik-mpa-servers"}), 0);
        std::ifstream in(store_.root() + "/admin.pw");
        std::string password;
        std::getline(in, password);
        ASSERT_EQ(ytadmin_context_createstore(store_.store().c_str(), "yt_admin", password.c_str(),
                                              "/DomainManagement/", &context_, &response_),
                  1);
        release();
        ASSERT_EQ(ytadmin_acl_create(context_, "default-kvsarnik", &response_), 1) << message();
        release();
    }
    // This also runs when an assertion in SetUp has failed, so context_ may still be null.
    // Deleting the context writes one more response, which is released before the context's memory
    // is given back.
    void TearDown() override {
        release();
        if (context_ != nullptr) {
            ytadmin_context_delete(context_, &response_);
            release();
            ytadmin_free(context_);
        }
    }
    // Resetting the pointer keeps a second release, such as TearDown's after a test's own, from
    // freeing the same response twice.
    void release() {
        ytadmin_free(response_);
        response_ = nullptr;
    }
    // Gives an empty text when there is no response, so an assertion can stream it in whatever
    // state the call left. The result is a copy and outlives release().
    std::string message() const {
        return response_ != nullptr && ytadmin_response_getcount(response_) > 0
                   ? ytadmin_response_getmessage(response_, 0)
                   : "";
    }
    unsigned long code() const {
        return response_ != nullptr && ytadmin_response_getcount(response_) > 0
                   ? ytadmin_response_getcode(response_, 0)
                   : 0;
    }
    // Opens the file anew each time, so the tests compare what is on disk and not what the context
    // holds in memory.
    std::string acls() const {
        std::ifstream in(store_.store() + "/acls.conf");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    kvtest::PolicyStore store_;
    ytadmin_context* context_ = nullptr;
    ytadmin_response* response_ = nullptr;
};

TEST_F(AdminAclEntries, ThePluginsEntriesAreStoredAndBadOnesRefused) {
    ASSERT_EQ(ytadmin_acl_setgroup(context_, "default-kvsarnik", "yt-admin",
                                   "BRTabcdmsv[KVSarnik]Rr", &response_),
              1)
        << message();
    release();
    ASSERT_EQ(ytadmin_acl_setuser(context_, "default-kvsarnik", "yt_admin",
                                  "BRTabcdmsv[KVSarnik]Rr", &response_),
              1)
        << message();
    release();
    ASSERT_EQ(ytadmin_acl_setanyother(context_, "default-kvsarnik", "T[KVSarnik]Rr", &response_), 1)
        << message();
    release();
    ASSERT_EQ(ytadmin_acl_setunauth(context_, "default-kvsarnik", "T", &response_), 1) << message();
    release();
    ASSERT_EQ(ytadmin_acl_setgroup(context_, "default-kvsarnik", "kvsarnik-mpa-servers",
                                   "BRT[KVSarnik]p", &response_),
              1)
        << message();
    release();
    // Serves twice: as the text searched for the entries, and as the state that the refused calls
    // must leave behind.
    const std::string stored = acls();
    // The newline ends each expected entry, so "unauthenticated = T" would not be satisfied by a
    // line that goes on with more permissions.
    for (const char* line :
         {"group = yt-admin BRTabcdmsv[KVSarnik]Rr\n", "user = yt_admin BRTabcdmsv[KVSarnik]Rr\n",
          "any-other = T[KVSarnik]Rr\n", "unauthenticated = T\n",
          "group = kvsarnik-mpa-servers BRT[KVSarnik]p\n"})
        EXPECT_NE(stored.find(line), std::string::npos) << line << " in\n" << stored;

    const struct {
        const char* permissions;
        const char* message;
    } bad[] = {
        {"T[KVSarnik", "is not closed with \"]\" in 'T[KVSarnik'"},
        {"T[]r", "\"[]\" names no action group in 'T[]r'"},
        {"T[KVSarnik]!", "'!' is not an action of the action group 'KVSarnik' in 'T[KVSarnik]!'"},
        {"T[G]r", "unknown action group 'G' in 'T[G]r'"},
        {"TQ", "unknown permission letter 'Q' in 'TQ'"},
    };
    // The refused strings all go to the any-other entry, which already holds "T[KVSarnik]Rr", so
    // one that was stored by mistake would show in the comparison after the loop.
    for (const auto& b : bad) {
        EXPECT_EQ(ytadmin_acl_setanyother(context_, "default-kvsarnik", b.permissions, &response_),
                  0)
            << b.permissions;
        EXPECT_EQ(code(), static_cast<unsigned long>(EINVAL)) << b.permissions;
        EXPECT_NE(message().find(b.message), std::string::npos)
            << b.permissions << ": " << message();
        release();
    }
    EXPECT_EQ(acls(), stored);
}

// The calls' own access question takes group parts: the administrator's
// user entry grants "[KVSarnik]Rr" and not "[KVSarnik]p".
TEST_F(AdminAclEntries, TheAccessQuestionReadsGroupParts) {
    ASSERT_EQ(ytadmin_acl_setuser(context_, "default-kvsarnik", "yt_admin", "BRT[KVSarnik]Rr",
                                  &response_),
              1)
        << message();
    release();
    // The ACL is attached to "/KVSarnik" while the questions are about "/KVSarnik/x", so the
    // answers depend on the object below inheriting it.
    ASSERT_EQ(ytadmin_protobj_attachacl(context_, "/KVSarnik", "default-kvsarnik", &response_), 1)
        << message();
    release();
    // A result of 0 means granted and 1 refused. The last case keeps the two kinds of letters
    // apart: r is granted inside KVSarnik, but a bare "r" is a primary letter, which "BRT" does
    // not hold.
    const struct {
        const char* permissions;
        int result;
    } cases[] = {{"T", 0}, {"[KVSarnik]Rr", 0}, {"T[KVSarnik]r", 0}, {"[KVSarnik]p", 1}, {"r", 1}};
    for (const auto& c : cases) {
        // Starting at -1, which is neither answer, exposes a call that reports success without
        // setting the result.
        int result = -1;
        EXPECT_EQ(
            ytadmin_protobj_access(context_, "/KVSarnik/x", c.permissions, &result, &response_), 1)
            << c.permissions << ": " << message();
        EXPECT_EQ(result, c.result) << c.permissions;
        release();
    }
    int result = -1;
    // A malformed question fails the call itself with EINVAL, unlike a refused permission, where
    // the call returns 1 and the refusal is in the result.
    EXPECT_EQ(ytadmin_protobj_access(context_, "/KVSarnik/x", "[KVSarnik", &result, &response_), 0);
    EXPECT_EQ(code(), static_cast<unsigned long>(EINVAL));
}

}  // namespace
