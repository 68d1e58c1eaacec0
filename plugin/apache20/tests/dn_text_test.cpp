// Distinguished names built from single certificate attributes: no value
// can pose as another attribute.
#include <gtest/gtest.h>

#include "zkn_dn_text.h"

namespace {

// Runs a table of attribute values through zkn_dn_build and compares the whole name, so order,
// omission and escaping are checked together. A null and an empty ou both drop the OU part. The
// value x,O=Forged stays one CN, and # or a blank is escaped at an edge but not inside.
TEST(DNText, ValuesAreEscapedAsRFC4514Says) {
    struct Case {
        const char *cn, *ou, *o, *c, *dn;
    } cases[] = {
        {"alice", "dev", "Example", "DE", "CN=alice,OU=dev,O=Example,C=DE"},
        {"alice", "", "Example", "DE", "CN=alice,O=Example,C=DE"},
        {"alice", nullptr, "Example", "DE", "CN=alice,O=Example,C=DE"},
        {"Smith, John", nullptr, "Example", "DE", "CN=Smith\\, John,O=Example,C=DE"},
        {"x,O=Forged", nullptr, "Example", "DE", "CN=x\\,O=Forged,O=Example,C=DE"},
        {"a+b;c<d>e\"f\\g", nullptr, "O", "C", "CN=a\\+b\\;c\\<d\\>e\\\"f\\\\g,O=O,C=C"},
        {"#lead", nullptr, " blank", "trail ", "CN=\\#lead,O=\\ blank,C=trail\\ "},
        {"mid#dle and space", nullptr, "O", "C", "CN=mid#dle and space,O=O,C=C"},
    };
    for (const Case& c : cases) EXPECT_EQ(zkn_dn_build(c.cn, c.ou, c.o, c.c), c.dn) << c.cn;
}

}  // namespace
