/*
 * Checks how a message code is split into a technology, a component and a catalog file name. One
 * parameterised test runs all three decoding calls on each row of a table, and a separate test
 * covers a name too long for its buffer.
 */
#include <gtest/gtest.h>

#include <string>

#include "kv/kv_msg.h"
#include "msg_test_support.h"

namespace {

struct DecodeCase {
    unsigned long code;
    const char* tech;
    const char* comp;
    const char* catalog;
};

// Found by GoogleTest through the parameter's type, so a failing row is shown by its hexadecimal
// code.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << std::hex << c.code; }

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, NamesTechnologyComponentAndCatalog) {
    const DecodeCase& c = GetParam();
    char tech[4], comp[4], cat[32];
    kv_msg__inq_tech(c.code, tech);
    kv_msg__inq_comp(c.code, comp);
    kv_msg__cat_name(c.code, cat, sizeof cat);
    EXPECT_STREQ(tech, c.tech);
    EXPECT_STREQ(comp, c.comp);
    EXPECT_STREQ(cat, c.catalog);
}

// For the vendor row, 0x4d2a5678 shifted right by 14 bits is 0x134a9, the number in dce0134a9.cat.
INSTANTIATE_TEST_SUITE_P(
    Table, DecodeTest,
    ::testing::Values(DecodeCase{0x35f02001, "kv", "pic", "kvpic.cat"},
                      DecodeCase{0x35e1efc5, "kv", "pco", "kvpco.cat"},
                      DecodeCase{0x10652209, "dce", "bas", "kvbbas.cat"},
                      DecodeCase{make_code(2, "z@9", 7), "dfs", "z@9", "dfsz@9.cat"},
                      DecodeCase{0x00001001, "???", "aab", "???aab.cat"},
                      DecodeCase{0xf0001001, "???", "aab", "???aab.cat"},
                      // vendor codes: catalog numbered by the code without its low 14 bits
                      DecodeCase{0x4d2a5678, "???", "61f", "dce0134a9.cat"},
                      // components from 64000 up have no first letter: the name reads empty
                      DecodeCase{0x3fa00001, "kv", "", "kv.cat"},
                      DecodeCase{0x3ffff001, "kv", "", "kv.cat"}));

TEST(CatalogName, IsCutToTheBuffer) {
    // "kvpic.cat" needs ten bytes; six hold "kvpic" and the NUL, which must replace a 'z'.
    char small[6] = "zzzzz";
    kv_msg__cat_name(0x35f02001, small, sizeof small);
    EXPECT_STREQ(small, "kvpic");
}

}  // namespace
