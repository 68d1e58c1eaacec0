// The ACL's user and group entries as a decision finds them by the keys a
// credential carries: names compare exactly (a name differing only in case
// is another name), a user entry speaks before the groups, every group of a
// user in many counts, and a key made from one set of attributes answers
// for those, whatever the credential reads later.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "azn_test_support.h"
#include "decision.h"
#include "policy_store.h"
#include "principal_key.h"

namespace {

// Builds a policy store in memory and asks kvazn::decide directly, with no files and no started
// runtime. namedStore supplies the ACLs, while credential and manyGroups make the attributes of
// whoever asks. decideOn joins them: the attributes become a view, the view becomes a key, and
// both go into the decision. This number ties store and credentials together, since the store
// grants x to the last group and manyGroups can leave that one out; it must stay above 151 so that
// group 150 exists and is not the last.
constexpr int kGroups = 300;

// The store's entries and the credentials' groups both get their names here, as they have to agree
// letter for letter to match.
std::string groupName(int i) { return "dept-" + std::to_string(i); }

// "/" lets anyone pass; "/Vortane/app" is governed by names; "/Vortane/deep"
// is passable only by a group late in the many-group user's list.
kvazn::PolicyStore namedStore() {
    kvazn::PolicyStore store;
    store.acls.push_back({"root", "", {{kvazn::AclEntry::kAnyOther, "", "T"}}, {}});
    // The letters show which entry answered: m comes only from Alice, r from Alice, Staff or group
    // 150, and x only from group 299. Any-other holds just T, so a caller who matches no name is
    // refused r.
    store.acls.push_back({"app",
                          "",
                          {{kvazn::AclEntry::kUser, "Alice", "Trm"},
                           {kvazn::AclEntry::kGroup, "Staff", "Tr"},
                           {kvazn::AclEntry::kGroup, groupName(150), "Tr"},
                           {kvazn::AclEntry::kGroup, groupName(kGroups - 1), "Tx"},
                           {kvazn::AclEntry::kAnyOther, "", "T"}},
                          {}});
    // There is no any-other entry here, so whoever lacks this one group is stopped at
    // "/Vortane/deep".
    store.acls.push_back({"gate", "", {{kvazn::AclEntry::kGroup, groupName(kGroups - 1), "T"}}, {}});
    store.acls.push_back({"inner", "", {{kvazn::AclEntry::kAnyOther, "", "Tr"}}, {}});
    // "inner" grants r to anyone, so a refusal of r on "/Vortane/deep/in/page" can only come from
    // the gate above it.
    store.aclAttach = {{"/", "root"}, {"/Vortane/app", "app"}, {"/Vortane/deep", "gate"},
                       {"/Vortane/deep/in", "inner"}};
    return store;
}

kvazn::AttrList credential(const char* user, const std::vector<std::string>& groups) {
    kvazn::AttrList attrs;
    attrs.set(azn_cred_principal_name, std::string(user));
    attrs.set(azn_cred_mech_id, std::string("YT_REGISTRY"));
    // One value per group under the same attribute name; with no groups the attribute is absent
    // altogether.
    for (const auto& g : groups) attrs.add(azn_cred_groups, g);
    return attrs;
}

std::vector<std::string> manyGroups(bool withLast) {
    std::vector<std::string> out;
    // With the last group the names run from dept-0 to dept-299, without it to dept-298. Group 150
    // is in both lists, so only the x and the traverse through the gate depend on the flag.
    for (int i = 0; i < kGroups - (withLast ? 0 : 1); ++i) out.push_back(groupName(i));
    return out;
}

int decideOn(const kvazn::Snapshot& snapshot, const kvazn::AttrList& attrs, const char* object,
             const char* operation) {
    const kvazn::CredAttrs view(attrs);
    const kvazn::PrincipalKey who(view);
    kvazn::AttrList perminfo;
    const kvazn::PerminfoFilter filter;
    const kvazn::DecisionResult result =
        kvazn::decide(snapshot, view, who, object, operation, nullptr, filter, 0, perminfo);
    // A refusal is a normal answer with status 0, so this must hold for permitted and refused
    // cases alike.
    EXPECT_EQ(result.status, 0u) << object;
    return result.permission;
}

TEST(AznAclNames, UsersAndGroupsAreFoundByExactNameAndEveryGroupCounts) {
    const kvazn::Snapshot snapshot(namedStore());
    struct Case {
        const char* what;
        kvazn::AttrList creds;
        const char* object;
        const char* operation;
        int permission;
    };
    // Two cases need the entries read together. Alice asks for x while her groups include
    // dept-299, which has it: her own entry has only Trm, so she is refused. Dave asks for "rx": r
    // comes from dept-150 and x from dept-299, so the letters of all his matching groups are
    // united.
    const Case cases[] = {
        {"the user entry", credential("Alice", {}), "/Vortane/app/page", "m", AZN_C_PERMITTED},
        {"a user name differing in case is another user", credential("alice", {}), "/Vortane/app/page", "r",
         AZN_C_NOT_PERMITTED},
        {"a user name in capitals is another user", credential("ALICE", {}), "/Vortane/app/page", "m",
         AZN_C_NOT_PERMITTED},
        {"the group entry", credential("carol", {"Staff"}), "/Vortane/app/page", "r", AZN_C_PERMITTED},
        {"a group name differing in case is another group", credential("carol", {"staff"}), "/Vortane/app/page",
         "r", AZN_C_NOT_PERMITTED},
        {"the user entry speaks before the groups", credential("Alice", {"Staff", groupName(kGroups - 1)}),
         "/Vortane/app/page", "x", AZN_C_NOT_PERMITTED},
        {"a group in the middle of many", credential("dave", manyGroups(true)), "/Vortane/app/page", "r",
         AZN_C_PERMITTED},
        {"the last group of many", credential("dave", manyGroups(true)), "/Vortane/app/page", "x",
         AZN_C_PERMITTED},
        {"grants of several groups together", credential("dave", manyGroups(true)), "/Vortane/app/page", "rx",
         AZN_C_PERMITTED},
        {"many groups, none with the letter", credential("dave", manyGroups(false)), "/Vortane/app/page", "x",
         AZN_C_NOT_PERMITTED},
        {"traverse granted by the last of many groups", credential("dave", manyGroups(true)),
         "/Vortane/deep/in/page", "r", AZN_C_PERMITTED},
        {"traverse refused without it", credential("dave", manyGroups(false)), "/Vortane/deep/in/page", "r",
         AZN_C_NOT_PERMITTED},
        {"no user, no group: any-other", credential("erin", {}), "/Vortane/app/page", "r", AZN_C_NOT_PERMITTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(decideOn(snapshot, c.creds, c.object, c.operation), c.permission);
    }
}

TEST(AznAclNames, AKeyHoldsTheNamesItWasMadeFrom) {
    const kvazn::Snapshot snapshot(namedStore());
    // Kept on the heap so that it can be destroyed in the middle of the test while the key is
    // still in scope. Nothing after the reset may use the view.
    auto attrs = std::make_unique<kvazn::AttrList>(credential("carol", {"Staff"}));
    const kvazn::CredAttrs view(*attrs);
    const kvazn::PrincipalKey who(view);
    // The list the key was made from is gone; the key still names carol
    // and her group.
    attrs.reset();
    ASSERT_NE(who.user(), nullptr);
    EXPECT_EQ(who.user()->name, "carol");
    ASSERT_EQ(who.groups().size(), 1u);
    EXPECT_EQ(who.groups()[0].name, "Staff");
    // The decision gets erin's attributes together with carol's key. Erin has no group and
    // any-other grants only T, so the r permitted below can only come from the Staff name held in
    // the key.
    const kvazn::AttrList other = credential("erin", {});
    kvazn::AttrList perminfo;
    const kvazn::PerminfoFilter filter;
    EXPECT_EQ(kvazn::decide(snapshot, kvazn::CredAttrs(other), who, "/Vortane/app/page", "r", nullptr, filter, 0,
                            perminfo)
                  .permission,
              AZN_C_PERMITTED);
}

TEST(AznAclNames, TheUnauthenticatedCredentialIsLookedUpByNoName) {
    kvazn::AttrList attrs;
    attrs.set(azn_cred_principal_name, std::string("unauthenticated"));
    attrs.set(azn_cred_mech_id, std::string(YT_UNAUTH));
    // Staff would grant r on "/Vortane/app". The key must drop this group and the principal name,
    // or the last expectation would come out as permitted.
    attrs.add(azn_cred_groups, std::string("Staff"));
    const kvazn::PrincipalKey who{kvazn::CredAttrs(attrs)};
    EXPECT_TRUE(who.unauthenticated());
    EXPECT_EQ(who.user(), nullptr);
    EXPECT_TRUE(who.groups().empty());
    const kvazn::Snapshot snapshot(namedStore());
    EXPECT_EQ(decideOn(snapshot, attrs, "/Vortane/app/page", "r"), AZN_C_NOT_PERMITTED);
}

}  // namespace
