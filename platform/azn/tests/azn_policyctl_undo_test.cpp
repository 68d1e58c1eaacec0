// policyctl undoes its own edits on either kind of store (the stanza files
// of a directory, a policy directory in slapd): an ACL or POP deleted or
// detached, one entry of an ACL unset, a member taken out of a group. Each
// undo brings back the decision `check` gave before the edit, and the store
// as it was; what cannot be undone is refused, naming why, and changes
// nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "azn_test_support.h"
#include "kvtest/directory_policy_store.h"

namespace {

using azntest::CtlRun;
using azntest::TempDir;

enum class StoreKind { kFiles, kDirectory };

// A store of the kind with alice, bob (a member of "staff") and carol; the
// ACL "app" (alice may read) attached to /Web and /Web2, "team" (staff may
// read) attached to /Team, "public" (anybody authenticated may read)
// attached to /Public, and the POP "closed" (outside its hours now),
// attached nowhere.
class Undo : public ::testing::TestWithParam<StoreKind> {
protected:
    void SetUp() override {
        dir_.write("admin.pw", "Adm1n-pass\n");
        ::chmod(dir_.file("admin.pw").c_str(), 0600);
        if (GetParam() == StoreKind::kFiles) {
            location_ = dir_.file("policy");
            CtlRun made = ctl({"create", "--admin", "sec_warden", "--password-file", dir_.file("admin.pw")});
            ASSERT_EQ(made.exitCode, 0) << made.err;
        } else {
            directory_ = std::make_unique<kvtest::DirectoryPolicyStore>(dir_.file("directory"), "sec_warden",
                                                                        dir_.file("admin.pw"));
            if (directory_->unavailable()) GTEST_SKIP() << directory_->error();
            ASSERT_TRUE(directory_->created()) << directory_->error();
            location_ = directory_->location();
        }
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {"user", "add", "alice"},
                 {"user", "add", "bob"},
                 {"user", "add", "carol"},
                 {"group", "add", "staff"},
                 {"group", "member", "staff", "bob"},
                 {"acl", "create", "app"},
                 {"acl", "set", "app", "user", "alice", "Tr"},
                 {"acl", "attach", "/Web", "app"},
                 {"acl", "attach", "/Web2", "app"},
                 {"acl", "create", "team"},
                 {"acl", "set", "team", "group", "staff", "Tr"},
                 {"acl", "attach", "/Team", "team"},
                 {"acl", "create", "public"},
                 {"acl", "set", "public", "any-other", "Tr"},
                 {"acl", "attach", "/Public", "public"},
                 {"pop", "create", "closed", "--tod", azntest::windowExcludingNow()}})
            ASSERT_NO_FATAL_FAILURE(must(args));
    }

    CtlRun ctl(std::vector<std::string> args) const {
        args.insert(args.begin(), {"--store", location_});
        return azntest::policyctl(args, dir_.path());
    }
    void must(const std::vector<std::string>& args) const {
        const CtlRun run = ctl(args);
        ASSERT_EQ(run.exitCode, 0) << args[0] << " " << args[1] << ": " << run.err;
    }
    // check's exit status: 0 permitted, 1 denied.
    int check(const std::vector<std::string>& args) const {
        std::vector<std::string> all{"check"};
        all.insert(all.end(), args.begin(), args.end());
        return ctl(all).exitCode;
    }

    // Everything the store holds, as the stanza files of a store: the files
    // themselves, or the directory exported into new ones.
    std::string contents() {
        std::string files = location_;
        if (GetParam() == StoreKind::kDirectory) {
            files = dir_.file("export." + std::to_string(++exports_));
            const CtlRun run = ctl({"store", "export", files});
            EXPECT_EQ(run.exitCode, 0) << run.err;
        }
        std::string all;
        for (const char* name : {"users.conf", "groups.conf", "actions.conf", "acls.conf", "pops.conf", "rules.conf",
                                 "objects.conf"})
            all += std::string(name) + ":\n" + azntest::readFile(files + "/" + name);
        return all;
    }

    TempDir dir_;
    std::unique_ptr<kvtest::DirectoryPolicyStore> directory_;
    std::string location_;
    int exports_ = 0;
};

// Each edit changes one decision; its undo changes it back and leaves the
// store as it was before the edit.
TEST_P(Undo, EachUndoBringsBackTheDecisionAndTheStore) {
    using Commands = std::vector<std::vector<std::string>>;
    const struct {
        const char* what;
        Commands edit;
        Commands undo;
        std::vector<std::string> check;
        int before;  // check's exit status before the edit (and after the undo)
    } cases[] = {
        {"acl detach", {{"acl", "attach", "/App", "app"}}, {{"acl", "detach", "/App"}}, {"alice", "/App/doc", "r"}, 1},
        {"acl unset user", {{"acl", "set", "app", "user", "carol", "Tr"}}, {{"acl", "unset", "app", "user", "carol"}},
         {"carol", "/Web/doc", "r"}, 1},
        {"acl unset group", {{"acl", "set", "app", "group", "staff", "Tr"}}, {{"acl", "unset", "app", "group", "staff"}},
         {"bob", "/Web/doc", "r"}, 1},
        {"acl unset any-other", {{"acl", "set", "app", "any-other", "Tr"}}, {{"acl", "unset", "app", "any-other"}},
         {"carol", "/Web/doc", "r"}, 1},
        {"acl unset unauthenticated", {{"acl", "set", "public", "unauthenticated", "Tr"}},
         {{"acl", "unset", "public", "unauthenticated"}}, {"unauthenticated", "/Public/doc", "r"}, 1},
        {"group unmember", {{"group", "member", "staff", "carol"}}, {{"group", "unmember", "staff", "carol"}},
         {"carol", "/Team/doc", "r"}, 1},
        {"acl delete after acl detach",
         {{"acl", "create", "temp"}, {"acl", "set", "temp", "any-other", "Tr"}, {"acl", "attach", "/Temp", "temp"}},
         {{"acl", "detach", "/Temp"}, {"acl", "delete", "temp"}}, {"carol", "/Temp/doc", "r"}, 1},
        {"acl delete --force",
         {{"acl", "create", "temp"}, {"acl", "set", "temp", "any-other", "Tr"}, {"acl", "attach", "/Temp", "temp"},
          {"acl", "attach", "/Temp2", "temp"}},
         {{"acl", "delete", "temp", "--force"}}, {"carol", "/Temp2/doc", "r"}, 1},
        {"pop detach", {{"pop", "attach", "/Web/office", "closed"}}, {{"pop", "detach", "/Web/office"}},
         {"alice", "/Web/office", "r"}, 0},
        {"pop delete after pop detach",
         {{"pop", "create", "shut", "--tod", azntest::windowExcludingNow()}, {"pop", "attach", "/Web/office", "shut"}},
         {{"pop", "detach", "/Web/office"}, {"pop", "delete", "shut"}}, {"alice", "/Web/office", "r"}, 0},
        {"pop delete --force",
         {{"pop", "create", "shut", "--tod", azntest::windowExcludingNow()}, {"pop", "attach", "/Web/office", "shut"},
          {"pop", "attach", "/Web2/office", "shut"}},
         {{"pop", "delete", "shut", "--force"}}, {"alice", "/Web2/office", "r"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = contents();
        ASSERT_EQ(check(c.check), c.before);
        for (const auto& args : c.edit) ASSERT_NO_FATAL_FAILURE(must(args));
        EXPECT_EQ(check(c.check), 1 - c.before);
        for (const auto& args : c.undo) ASSERT_NO_FATAL_FAILURE(must(args));
        EXPECT_EQ(check(c.check), c.before);
        EXPECT_EQ(contents(), before);
    }
}

// What is not there to undo exits 1, an unknown name, a deletion of what
// is still attached or a malformed command 2; each says why and changes
// nothing.
TEST_P(Undo, WhatCannotBeUndoneIsRefusedAndChangesNothing) {
    must({"pop", "attach", "/Web/office", "closed"});
    const std::string before = contents();
    const struct {
        std::vector<std::string> args;
        int exitCode;
        const char* message;
    } cases[] = {
        {{"acl", "delete", "app"}, 2,
         "the ACL 'app' is attached to /Web, /Web2; nothing changed (acl delete --force detaches it first)"},
        {{"pop", "delete", "closed"}, 2,
         "the POP 'closed' is attached to /Web/office; nothing changed (pop delete --force detaches it first)"},
        {{"acl", "detach", "/Web/doc"}, 1,
         "no ACL is attached to /Web/doc (it inherits the ACL 'app' attached to /Web); nothing changed"},
        {{"pop", "detach", "/Web"}, 1, "no POP is attached to /Web; nothing changed"},
        {{"acl", "unset", "app", "user", "carol"}, 1, "the ACL 'app' has no entry for the user 'carol'; nothing changed"},
        {{"acl", "unset", "app", "group", "staff"}, 1, "the ACL 'app' has no entry for the group 'staff'; nothing changed"},
        {{"acl", "unset", "app", "unauthenticated"}, 1, "the ACL 'app' has no entry for unauthenticated; nothing changed"},
        {{"group", "unmember", "staff", "carol"}, 1,
         "the user 'carol' is not a member of the group 'staff'; nothing changed"},
        {{"acl", "delete", "nosuch", "--force"}, 2, "unknown ACL 'nosuch'"},
        {{"pop", "delete", "nosuch"}, 2, "unknown POP 'nosuch'"},
        {{"acl", "unset", "nosuch", "any-other"}, 2, "unknown ACL 'nosuch'"},
        {{"group", "unmember", "nosuch", "bob"}, 2, "unknown group 'nosuch'"},
        {{"acl", "unset", "app", "user"}, 2, "'acl unset' is written NAME user|group NAME"},
        {{"acl", "unset", "app", "any-other", "Tr"}, 2, "'acl unset' is written NAME user|group NAME"},
        {{"acl", "detach", "Web"}, 2, "invalid object name 'Web'"},
        {{"pop", "detach", "/Web", "closed"}, 2, "unexpected word 'closed' after 'pop detach'"},
    };
    for (const auto& c : cases) {
        const CtlRun run = ctl(c.args);
        const std::string what = c.args[0] + " " + c.args[1] + " " + c.args[2];
        EXPECT_EQ(run.exitCode, c.exitCode) << what << ": " << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << what << ": expected '" << c.message << "' in " << run.err;
    }
    EXPECT_EQ(contents(), before);
    EXPECT_EQ(check({"alice", "/Web/office", "r"}), 1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Undo, ::testing::Values(StoreKind::kFiles, StoreKind::kDirectory),
                         [](const auto& info) { return info.param == StoreKind::kFiles ? "StanzaFiles" : "Directory"; });

}  // namespace
