// The adapter's LDAP helpers: result mapping by object kind, the DNs of the
// suite's own objects, identifier checks, domain parts and modification
// lists.
#include <gtest/gtest.h>

#include "adldap/ad_ldap_helpers.h"

namespace {

using namespace adldap;

// Fills a handle by hand, without a server or configuration, so the helpers can be tested alone.
// The current and the primary domain are both dc=corp,dc=test. The defaults mean single-domain
// mode, plain identifiers and no extra container.
RegistryHandle handle(int multiDomain = 0, int email = 0, const std::string& dnForKv = "") {
    RegistryHandle h;
    h.multiDomain = multiDomain;
    h.useEmailAsUserId = email;
    h.currentDomain = "dc=corp,dc=test";
    h.primaryDC = h.currentDomain;
    h.domainRDN = "cn=default";
    h.DNforKV = dnForKv;
    return h;
}

TEST(AdHelpers, LdapResultsMapByKind) {
    // LDAP results 32 (no such object) and 68 (entry already exists) depend on the kind: 32 gives
    // 10 for kUser but 12 for kGroup. 52, 81, 91 and 116 share status 50. An unknown kind such as
    // 9 falls back to 6, and so does result 53.
    const struct {
        int result, kind;
        unsigned long status;
    } cases[] = {{0, kUser, 0},       {32, kUser, 10},      {32, kKvUser, 11},   {32, kGroup, 12},
                 {32, kKvGroup, 13},  {32, kPolicy, 32},    {32, kConnection, 8}, {32, kResCreds, 17},
                 {32, kOther, 62},    {32, 9, 6},           {48, kUser, 51},     {50, kUser, 51},
                 {49, kConnection, 23}, {51, kUser, 69},    {52, kUser, 50},     {81, kUser, 50},
                 {91, kUser, 50},     {116, kUser, 50},     {68, kUser, 40},     {68, kKvGroup, 41},
                 {68, kPolicy, 42},   {68, kConnection, 8}, {68, kResCreds, 45}, {68, 9, 6},
                 {90, kUser, 3},      {53, kUser, 6}};
    for (const auto& c : cases) EXPECT_EQ(ui_convert_ldap_error(c.result, c.kind), c.status) << c.result << "/" << c.kind;
}

TEST(AdHelpers, InternalDnsOfTheSuitesObjects) {
    const RegistryHandle h = handle();
    const std::string tail = "cn=default,cn=Bexolin KV Domains,dc=corp,dc=test";
    // Types 0, 1 and 3 are named by id, types 5 and 6 by id2, and types 2 and 4 need both, with id
    // as the owning user. A null id gives the users container for type 0, but no DN for types 2
    // and 3.
    const struct {
        const char* id;
        const char* id2;
        int type;
        // Without a value the row expects that no DN can be built, which differs from an empty DN.
        std::optional<std::string> dn;
    } cases[] = {
        {"alice", nullptr, 0, "cn=alice,cn=users," + tail},
        {"alice@corp.test", nullptr, 0, "cn=alice,cn=users," + tail},
        {nullptr, nullptr, 0, "cn=users," + tail},
        {"staff", nullptr, 1, "cn=staff,cn=groups," + tail},
        {"u", "p", 2, "cn=p,cn=policies,cn=u,cn=users," + tail},
        {nullptr, "p", 2, std::nullopt},
        {"global", nullptr, 3, "cn=global,cn=policies," + tail},
        {nullptr, nullptr, 3, std::nullopt},
        {"u", "web", 4, "cn=web,cn=ResCreds,cn=u,cn=users," + tail},
        {"u", nullptr, 9, std::nullopt},
        {nullptr, "r1", 5, "cn=r1,cn=resources," + tail},
        {nullptr, "g1", 6, "cn=g1,cn=resgroups," + tail},
        {"a,b", nullptr, 0, "cn=a\\,b,cn=users," + tail},  // escaped as a DN value
        {"x", nullptr, 10, std::nullopt},
    };
    // The "-" stands in for a null id in the failure message, since streaming a null char pointer
    // is undefined.
    for (const auto& c : cases)
        EXPECT_EQ(ui_generate_internal_dn(c.id, c.id2, h, c.type), c.dn) << (c.id ? c.id : "-") << " " << c.type;
    // E-mail identifiers keep a foreign domain; a container inside the domain.
    EXPECT_EQ(ui_generate_internal_dn("bob@other.test", nullptr, handle(0, 1, "ou=kv"), 0),
              "cn=bob@other.test,cn=users,cn=default,cn=Bexolin KV Domains,ou=kv,dc=corp,dc=test");
    EXPECT_EQ(ui_generate_internal_dn("bob@corp.test", nullptr, handle(0, 1), 0), "cn=bob,cn=users," + tail);
}

TEST(AdHelpers, IdentifiersTheDirectoryCannotHoldAreRefused) {
    const struct {
        const char* id;
        RegistryHandle h;
        int kind;
        unsigned long status;
    } cases[] = {
        {"alice", handle(), kUser, 0},
        {"a,b", handle(), kUser, 6},
        {"a*", handle(), kUser, 6},
        {"a\"b", handle(), kUser, 6},
        {"a=b", handle(), kUser, 6},
        {"alice@corp.test", handle(), kUser, 6},     // "@" in single-domain mode
        {"alice@corp.test", handle(0, 1), kUser, 0},  // unless e-mail identifiers are on
        {"staff@corp.test", handle(0, 1), kGroup, 6},  // but never for groups
        {"alice", handle(2), kUser, 6},               // multi-domain wants the domain
        {"alice@corp.test", handle(2), kUser, 0},
        {"a@b@corp.test", handle(2), kUser, 6},
    };
    for (const auto& c : cases) EXPECT_EQ(ui_invalidate_id(c.id, c.h, c.kind), c.status) << c.id;
}

TEST(AdHelpers, DomainPartsFiltersAndModifications) {
    // The string is changed in place: "cn=x" is dropped and "DC=" becomes "dc=", while the value
    // "Example" keeps its case. A DN without a dc part, the empty one included, gives 6.
    std::string dn = "cn=x,DC=Example,DC=com";
    ASSERT_EQ(ui_get_domaindc_from_dn(dn), 0u);
    EXPECT_EQ(dn, "dc=Example,dc=com");
    std::string none = "cn=x,o=y";
    EXPECT_EQ(ui_get_domaindc_from_dn(none), 6u);
    std::string empty;
    EXPECT_EQ(ui_get_domaindc_from_dn(empty), 6u);
    EXPECT_EQ(ui_dot_to_dc("a.b.c"), "dc=a,dc=b,dc=c");
    EXPECT_EQ(ui_dc_to_dot("dc=a,dc=b,dc=c"), "a.b.c");

    // The last argument switches escaping on: "*", "(" and ")" become \2a, \28 and \29 and match
    // literally. With 0 the star stays a wildcard.
    EXPECT_EQ(ui_generate_search_filter("(uid=", "a*(b)", ")", 1), "(uid=a\\2a\\28b\\29)");
    EXPECT_EQ(ui_generate_search_filter("(uid=", "a*", ")", 0), "(uid=a*)");
    // A null prefix returns the value alone; the suffix is left out as well.
    EXPECT_EQ(ui_generate_search_filter(nullptr, "v", ")", 1), "v");

    // The last field is the byte length of a binary value, or 0 for text. Records 1 and 2 merge
    // although the attribute's case differs, 3 and 4 merge as binary, and 5 and 6 stay alone, so
    // six records give four modifications.
    const std::vector<Modification> mods = ui_generate_pmods({{2, "member", "cn=a", true, 0},
                                                              {2, "MEMBER", "cn=b", true, 0},
                                                              {2, "unicodePwd", "ab", true, 2},
                                                              {2, "unicodePwd", "abcd", true, 4},
                                                              {2, "member", "xy", true, 2},
                                                              {1, "description", "", false, 0}});
    // Must stop the test on failure, because the lines below index up to mods[3].
    ASSERT_EQ(mods.size(), 4u);
    EXPECT_EQ(mods[0].values, (std::vector<std::string>{"cn=a", "cn=b"}));
    // 0x80 is the LDAP API's flag for values passed with a length (LDAP_MOD_BVALUES), added to the
    // operation for binary records.
    EXPECT_EQ(mods[1].operation, 2 | 0x80);
    EXPECT_EQ(mods[1].values, (std::vector<std::string>{"ab", "abcd"}));
    EXPECT_EQ(mods[2].attribute, "member");
    EXPECT_EQ(mods[2].operation, 2 | 0x80) << "a binary and a text record of one attribute stay apart";
    // The record marked as having no value yields a modification with an empty list, not one with
    // an empty string in it.
    EXPECT_TRUE(mods[3].values.empty());

    // Names are compared without regard to case, so "CORP.test" repeats "corp.test".
    EXPECT_EQ(ui_check_duplicate_entry({"corp.test", "east.corp.test", "CORP.test"}), 1);
    EXPECT_EQ(ui_check_duplicate_entry({"corp.test", "east.corp.test"}), 0);
    EXPECT_EQ(ui_check_duplicate_entry({}), 0);
}

}  // namespace

// A null pointer or a count of zero is refused with 1. A valid call returns 0 and leaves the bytes
// as they were: the first is still 1 and the last still 4.
TEST(AdHelpers, ByteOrderOfBinaryValuesIsKept) {
    unsigned char uuid[4] = {1, 2, 3, 4};
    EXPECT_EQ(ui_zw_bytes_swap_to_little_endian(nullptr, 1), 1);
    EXPECT_EQ(ui_zw_bytes_swap_to_little_endian(uuid, 0), 1);
    EXPECT_EQ(ui_zw_bytes_swap_to_little_endian(uuid, 1), 0);
    EXPECT_EQ(uuid[0], 1);
    EXPECT_EQ(uuid[3], 4);
}
