// Memberships through the adapter: a user's groups from memberOf (a group
// of another domain and one without a suite entry passed over) and from a
// query group, a group's members from member values (a member without a
// suite entry passed over) and from its query.
#include "ad_ldap_fixture.h"

#include "adldap/ad_ldap_list.h"

namespace {

using adldap::AdGroup;
using adldap::AdList;
using adldap::AdUser;
using AdLists = adtest::AdDirectory;

// The directory's own groups live here and the suite's entries under kKvGroups. A group has to be
// present in both places to show up in a user's list.
const std::string kGroups = "ou=groups,dc=corp,dc=test";
const std::string kKvGroups = "cn=groups,cn=default,cn=Bexolin KV Domains,dc=corp,dc=test";

// The bexaRegistryGID value links the suite's entry to the directory group of the same cn under
// kGroups. Without that link a memberOf value could not be traced back to an identifier.
std::string kvGroup(const std::string& id) {
    return "dn: cn=" + id + "," + kKvGroups +
           "\nobjectClass: BEXA-Group\nobjectClass: kvSimADGroup\nobjectCategory: BEXA-Group\ncn: " + id +
           "\nbexaGroupID: " + id + "\nbexaRegistryGID: cn=" + id + "," + kGroups + "\n\n";
}

TEST_F(AdLists, MembershipsBothWays) {
    const std::string alice = "cn=alice,ou=people,dc=corp,dc=test";
    const std::string dave = "cn=dave,ou=people,dc=corp,dc=test";
    // dave is a directory user without a suite entry, and nokv a directory group without one.
    // sales has no member values, only the query (sn=A), which dave's sn of D does not meet. The
    // kKvGroups container must come before the two suite entries placed in it.
    ASSERT_TRUE(dc1_->add("dn: " + dave + "\nobjectClass: user\ncn: dave\nsn: D\n\n" +
                          "dn: cn=staff," + kGroups + "\nobjectClass: group\ncn: staff\nmember: " + alice +
                          "\nmember: " + dave + "\n\n" + "dn: cn=nokv," + kGroups + "\nobjectClass: group\ncn: nokv\n\n" +
                          "dn: cn=sales," + kGroups +
                          "\nobjectClass: group\ncn: sales\ngroupType: 32\nmsDS-AzLDAPQuery: (sn=A)\n\n" +
                          "dn: " + kKvGroups + "\nobjectClass: container\ncn: groups\n\n" + kvGroup("staff") +
                          kvGroup("sales")))
        << dc1_->error();
    // None of these values names sales, so that group can reach alice's list only through its
    // query.
    ASSERT_TRUE(dc1_->modify("dn: " + alice + "\nchangetype: modify\nadd: memberOf\nmemberOf: cn=staff," + kGroups +
                             "\nmemberOf: cn=nokv," + kGroups + "\nmemberOf: cn=far,dc=east,dc=test\n"))
        << dc1_->error();
    ASSERT_EQ(start(std::string(adtest::kTwoHosts) + "dynamic-groups-enabled = yes\n"), 0u);

    AdUser u;
    u.user_id = "alice";
    AdList groups;
    ASSERT_EQ(adldap::rspi_user_grouplist(handle_, u, groups), 0u);
    // Of the three memberOf values only staff remains, and sales follows from its query; the order
    // is part of the check.
    EXPECT_EQ(groups.entries, (std::vector<std::string>{"staff", "sales"}));
    EXPECT_EQ(groups.count, 2);

    AdGroup staff;
    staff.group_id = "staff";
    AdList members;
    ASSERT_EQ(adldap::rspi_group_userlist(handle_, staff, members), 0u);
    EXPECT_EQ(members.entries, std::vector<std::string>{"alice"}) << "dave has no suite entry";
    AdGroup sales;
    sales.group_id = "sales";
    AdList dynamic;
    ASSERT_EQ(adldap::rspi_group_userlist(handle_, sales, dynamic), 0u);
    EXPECT_EQ(dynamic.entries, std::vector<std::string>{"alice"}) << "selected by the group's query";

    // Counted on demand, and walked both ways.
    AdList uncounted;
    // Only the name is set. The count call looks the memberships up and fills the list, which the
    // walk below then uses.
    uncounted.name = "alice";
    EXPECT_EQ(adldap::rspi_grouplist_count(handle_, uncounted), 2u);
    AdGroup g;
    // With 1 as the last argument the group itself is read too, which fills registry_gid. With 0
    // the walk gives just the identifier and the domain.
    ASSERT_EQ(adldap::rspi_next_group(handle_, uncounted, g, 1), 0u);
    EXPECT_EQ(g.group_id, "staff");
    EXPECT_EQ(g.registry_gid, "cn=staff," + kGroups) << "fetched";
    ASSERT_EQ(adldap::rspi_next_group(handle_, uncounted, g, 0), 0u);
    EXPECT_EQ(g.group_id, "sales");
    EXPECT_EQ(g.domain, "default");
    EXPECT_EQ(adldap::rspi_next_group(handle_, uncounted, g, 0), 5u);
    AdList people;
    people.name = "staff";
    EXPECT_EQ(adldap::rspi_userlist_count(handle_, people), 1u);
    AdUser who;
    ASSERT_EQ(adldap::rspi_first_user(handle_, people, who, 1), 0u);
    EXPECT_EQ(who.registry_uid, alice);
    // Stepping past the only entry returns 5 but still moves the position, so the next step back
    // lands on alice again. One more step back leaves the list at its start, also with 5.
    EXPECT_EQ(adldap::rspi_next_user(handle_, people, who, 0), 5u);
    EXPECT_EQ(adldap::rspi_previous_user(handle_, people, who, 0), 0u);
    EXPECT_EQ(who.user_id, "alice");
    EXPECT_EQ(adldap::rspi_previous_user(handle_, people, who, 0), 5u);
    AdList empty;
    empty.name = "nobody";
    // An unknown name counts as 0 here, with no error, whereas rspi_user_grouplist below reports
    // 30 for the same name.
    EXPECT_EQ(adldap::rspi_grouplist_count(handle_, empty), 0u);
    EXPECT_EQ(adldap::rspi_first_user(handle_, empty, who, 0), 5u);

    AdUser nobody;
    nobody.user_id = "nobody";
    AdList none;
    EXPECT_EQ(adldap::rspi_user_grouplist(handle_, nobody, none), 30u);
    EXPECT_EQ(none.count, 0);
    AdGroup missing;
    missing.group_id = "missing";
    EXPECT_EQ(adldap::rspi_group_userlist(handle_, missing, none), 31u);
}

}  // namespace
