// Groups through the adapter in two domains (corp.test on 127.0.0.2 and
// east.corp.test on 127.0.0.3): by identifier, directory DN and UUID, the
// deletion marker that removes the suite's entry, refused identifiers and
// UUID texts, and the group operations the adapter does not offer.
#include "ad_ldap_fixture.h"

#include "adldap/ad_ldap_group.h"
#include "adldap/ad_ldap_policy.h"

namespace {

using adldap::AdGroup;
using AdGroups = adtest::AdDirectory;

// Builds LDIF for three nested containers, parents first, because a directory refuses an entry
// whose parent does not exist yet. Each record ends in a blank line, so texts can be joined with
// more records in one add.
std::string containers(const std::string& domain) {
    const std::string kv = "cn=Bexolin KV Domains," + domain;
    return "dn: " + kv + "\nobjectClass: container\ncn: Bexolin KV Domains\n\ndn: cn=default," + kv +
           "\nobjectClass: container\ncn: default\n\ndn: cn=groups,cn=default," + kv +
           "\nobjectClass: container\ncn: groups\n\n";
}
// Builds only the suite's entry of a group. Its gid is the DN of the directory's own group object,
// stored in bexaRegistryGID as plain text, so it may name an object that was never added. The
// fixed TRUE and 3 are what the identifier lookups later expect as valid == 1 and type == 3.
std::string group(const std::string& id, const std::string& domain, const std::string& gid, const std::string& uuid) {
    return "dn: cn=" + id + ",cn=groups,cn=default,cn=Bexolin KV Domains," + domain +
           "\nobjectClass: BEXA-Group\nobjectClass: kvSimADGroup\nobjectCategory: BEXA-Group\ncn: " + id +
           "\nbexaGroupID: " + id + "\nbexaRegistryGID: " + gid + "\nbexaUuidString: " + uuid +
           "\nbexaValid: TRUE\nbexaType: 3\n\n";
}

TEST_F(AdGroups, GroupsOfBothDomains) {
    const std::string east = "dc=east,dc=corp,dc=test";
    // The first server gets only the groups container here, so its parents must already be in
    // place. gonegrp has a suite entry whose gid holds the deletion marker, and no directory
    // object is added for it. The doubled backslash in C++ puts a single one, \0A, into the LDIF.
    ASSERT_TRUE(dc1_->add("dn: cn=groups,cn=default,cn=Bexolin KV Domains,dc=corp,dc=test\nobjectClass: container\n"
                          "cn: groups\n\n" +
                          group("staff", "dc=corp,dc=test", "cn=staff,ou=groups,dc=corp,dc=test",
                                "11111111-2222-3333-4444-555555555555") +
                          group("gonegrp", "dc=corp,dc=test", "cn=gonegrp\\0ADEL:77,cn=Deleted Objects,dc=corp,dc=test",
                                "11111111-2222-3333-4444-666666666666") +
                          "dn: cn=staff,ou=groups,dc=corp,dc=test\nobjectClass: group\ncn: staff\n"
                          "description: corp staff\n\n"))
        << dc1_->error();
    // The second server's tree is built from the domain's root entry down: root, suite containers,
    // suite group, then the directory's ou and group. The order matters, since each entry needs
    // its parent.
    ASSERT_TRUE(dc2_->add("dn: " + east + "\nobjectClass: dcObject\nobjectClass: organization\no: east\ndc: east\n\n" +
                          containers(east) +
                          group("eastgrp", east, "cn=eastgrp,ou=groups," + east,
                                "99999999-2222-3333-4444-555555555555") +
                          "dn: ou=groups," + east + "\nobjectClass: organizationalUnit\nou: groups\n\n" +
                          "dn: cn=eastgrp,ou=groups," + east +
                          "\nobjectClass: group\ncn: eastgrp\ndescription: east staff\n\n"))
        << dc2_->error();
    // Each domain is paired with its server's address after the bar. Both domains have to be
    // configured for the lookups below: west.test is not, and gives 19 instead of 31.
    ASSERT_EQ(start("multi-domain = yes\nprimary-domain = corp.test|127.0.0.2\ndomain = east.corp.test|127.0.0.3\n"
                    "max-connections-per-ad-domain = 2\n"),
              0u);
    // A configured domain without the group gives 31, an unconfigured domain 19. "st*ff" also
    // gives 31, so the star does not act as a wildcard that would find staff.
    const struct {
        const char* id;
        unsigned long status;
        const char* gid;
    } byId[] = {
        {"staff@corp.test", 0, "cn=staff,ou=groups,dc=corp,dc=test"},
        {"eastgrp@east.corp.test", 0, "cn=eastgrp,ou=groups,dc=east,dc=corp,dc=test"},
        {"eastgrp@corp.test", 31, ""},  // not in that domain
        {"staff@west.test", 19, ""},    // an unconfigured domain
        {"staff", 31, ""},              // multi-domain identifiers name their domain
        {"st*ff@corp.test", 31, ""},
    };
    for (const auto& c : byId) {
        // A fresh object for each row, so the empty gid expected on a failed lookup shows that the
        // call filled nothing in, not that an earlier result was cleared.
        AdGroup g;
        g.group_id = c.id;
        EXPECT_EQ(adldap::rspi_get_group(handle_, g), c.status) << c.id;
        EXPECT_EQ(g.registry_gid, c.gid) << c.id;
        if (c.status == 0) {
            EXPECT_EQ(g.valid, 1);
            EXPECT_EQ(g.type, 3);
        }
    }
    AdGroup gone;
    gone.group_id = "gonegrp@corp.test";
    // The lookup itself does the clean-up: it finds the suite entry, sees the marker in its gid,
    // deletes the entry and returns 12, the status that a missing kGroup object also maps to. The
    // search below must therefore come after this call.
    EXPECT_EQ(adldap::rspi_get_group(handle_, gone), 12u);
    EXPECT_EQ(dc1_->search("cn=groups,cn=default,cn=Bexolin KV Domains,dc=corp,dc=test", "(cn=gonegrp)"), "")
        << "the suite's entry of a deleted group is removed";

    AdGroup byGid;
    // Only the dc parts of the DN tell which domain is meant. The identifier comes back bare,
    // without "@east.corp.test", although a lookup by identifier needs that part in this mode.
    byGid.registry_gid = "cn=eastgrp,ou=groups," + east;
    ASSERT_EQ(adldap::rspi_get_group_by_rgyid(handle_, byGid), 0u);
    EXPECT_EQ(byGid.group_id, "eastgrp");
    AdGroup idOnly;
    idOnly.registry_gid = "cn=staff,ou=groups,dc=corp,dc=test";
    ASSERT_EQ(adldap::AD_LDAP_GetGroupID_UsingRgyGID(handle_, idOnly), 0u);
    EXPECT_EQ(idOnly.group_id, "staff");
    // With no registry_gid set there is nothing to look up, and the call answers 61 rather than a
    // not-found status.
    AdGroup noGid;
    EXPECT_EQ(adldap::AD_LDAP_GetGroupID_UsingRgyGID(handle_, noGid), 61u);

    AdGroup byUuid;
    // Unlike an identifier or a DN, a UUID names no domain, so a miss in corp.test must not end
    // the lookup.
    byUuid.uuid_string = "99999999-2222-3333-4444-555555555555";
    ASSERT_EQ(adldap::rspi_get_group_by_uuid(handle_, byUuid), 0u) << "found in the second domain";
    EXPECT_EQ(byUuid.group_id, "eastgrp");
    // Placed unescaped in a search filter, the first text would match any UUID and the second
    // would close its clause and add one on cn. Both are refused with 6, which keeps a malformed
    // UUID apart from an unknown one.
    for (const char* bad : {"*", "99999999-2222-3333-4444-555555555555)(cn=*"}) {
        AdGroup g;
        g.uuid_string = bad;
        EXPECT_EQ(adldap::rspi_get_group_by_uuid(handle_, g), 6u) << bad;
    }
    AdGroup unknown;
    unknown.uuid_string = "00000000-0000-0000-0000-000000000000";
    // A well-formed UUID that no entry holds gives 31, the same status as an unknown identifier.
    EXPECT_EQ(adldap::rspi_get_group_by_uuid(handle_, unknown), 31u);

    // The registry properties of a group come from its own domain's
    // controller: the east group's directory object exists on 127.0.0.3
    // only.
    const struct {
        const char* how;
        // Sets the one field its lookup searches by and returns the lookup's status, so the loop
        // can treat all four ways alike. The lambdas capture by reference and use the test's own
        // handle_ and east.
        std::function<unsigned long(AdGroup&)> get;
        const char* description;
    } withProperties[] = {
        {"corp by id", [&](AdGroup& g) { g.group_id = "staff@corp.test"; return adldap::rspi_get_group(handle_, g); },
         "corp staff"},
        {"east by id",
         [&](AdGroup& g) { g.group_id = "eastgrp@east.corp.test"; return adldap::rspi_get_group(handle_, g); },
         "east staff"},
        {"east by DN",
         [&](AdGroup& g) { g.registry_gid = "cn=eastgrp,ou=groups," + east; return adldap::rspi_get_group_by_rgyid(handle_, g); },
         "east staff"},
        {"east by UUID",
         [&](AdGroup& g) { g.uuid_string = "99999999-2222-3333-4444-555555555555"; return adldap::rspi_get_group_by_uuid(handle_, g); },
         "east staff"},
    };
    for (const auto& c : withProperties) {
        AdGroup g;
        // One element with a name asks for that attribute alone, and the answer is written into
        // the same element. group() writes no description into the suite's entry, so the expected
        // value can only come from the directory object.
        g.properties = std::vector<adldap::AdProperty>(1);
        (*g.properties)[0].name = "description";
        ASSERT_EQ(c.get(g), 0u) << c.how;
        ASSERT_EQ(g.properties->size(), 1u) << c.how;
        EXPECT_EQ((*g.properties)[0].values, std::vector<std::string>{c.description}) << c.how;
    }
    std::vector<adldap::AdProperty> all;
    // An empty list asks for all attributes. The DN is in mixed case and still leads to the east
    // server. Only two names are checked, so further attributes or another order do not matter.
    ASSERT_EQ(adldap::rspi_get_registry_properties(handle_, "CN=eastgrp,OU=groups,DC=east,DC=corp,DC=test", all), 0u);
    std::vector<std::string> names;
    for (const adldap::AdProperty& p : all) names.push_back(p.name);
    EXPECT_NE(std::find(names.begin(), names.end(), "description"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "cn"), names.end());
    // A group whose directory object is missing: its properties cannot be
    // read (no such object, for an object of any kind: 62).
    AdGroup noObject;
    noObject.group_id = "eastgrp@east.corp.test";
    noObject.properties = std::vector<adldap::AdProperty>(1);
    (*noObject.properties)[0].name = "description";
    // Removes the directory object but leaves the suite's entry, so the group is still found and
    // only the reading of its properties fails. This has to stay after the other east lookups,
    // which need the object.
    ASSERT_TRUE(dc2_->modify("dn: cn=eastgrp,ou=groups," + east + "\nchangetype: delete\n")) << dc2_->error();
    EXPECT_EQ(adldap::rspi_get_group(handle_, noObject), 62u);
    EXPECT_TRUE((*noObject.properties)[0].values.empty());

    EXPECT_EQ(rspi_create_group(handle_, nullptr), 1u);
    EXPECT_EQ(rspi_remove_group_member(handle_, nullptr, nullptr), 1u);
}

}  // namespace
