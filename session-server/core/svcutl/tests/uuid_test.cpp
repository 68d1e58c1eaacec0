// UUID text form, parsing, variant checks and creation order.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kv_uuid.h"

namespace {

TEST(UuidText, FormatsAndParsesBack) {
    kv_uuid_t u{0x0102a3b4, 0xc5d6, 0x17e8, 0x89, 0x0a, {0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x01}};
    // Starts non-zero, so the check for 0 proves that the call wrote the status.
    unsigned long st = 1;
    char* text = nullptr;
    kv_uuid_to_string(&u, &text, &st);
    ASSERT_EQ(st, 0u);
    EXPECT_STREQ(text, "0102a3b4-c5d6-17e8-890a-bbccddeeff01");
    kv_uuid_t back{};
    kv_uuid_from_string(text, &back, &st);
    EXPECT_EQ(st, 0u);
    EXPECT_EQ(memcmp(&u, &back, sizeof u), 0);
    // Upper-case digits must parse to the same bytes, although formatting gives lower case.
    kv_uuid_from_string("0102A3B4-C5D6-17E8-890A-BBCCDDEEFF01", &back, &st);
    EXPECT_EQ(st, 0u);
    EXPECT_EQ(memcmp(&u, &back, sizeof u), 0);
    kv_uuid_string_free(&text, &st);
    EXPECT_EQ(text, nullptr);
}

// Covers the dashed form and the older dotted one. Empty text is accepted; a missing digit, a
// non-hex digit, a leading sign or a wrong separator is not. The "e90a" case is well formed, but
// its first byte 0xe9 has the top three bits set, which gives bad_version instead of
// invalid_string.
TEST(UuidText, ParsingTable) {
    struct Case {
        const char* text;
        unsigned long status;
    } cases[] = {
        {"", 0},
        {"00000000-0000-0000-0000-000000000000", 0},
        {"0102a3b4-c5d6-17e8-890a-bbccddeeff0", kv_uuid_s_invalid_string},
        {"0102a3b4-c5d6-17e8-890a-bbccddeeff0g", kv_uuid_s_invalid_string},
        {"+102a3b4-c5d6-17e8-890a-bbccddeeff01", kv_uuid_s_invalid_string},
        {"0102a3b4-c5d6-17e8-e90a-bbccddeeff01", kv_uuid_s_bad_version},
        {"0102a3b4c5d6.89.0a.bb.cc.dd.ee.ff.01", 0},
        {"0102a3b4c5d6.89.0a.bb.cc.dd.ee.ff-01", kv_uuid_s_invalid_string},
    };
    for (const Case& c : cases) {
        // Filled with sevens so that a failed parse can be shown to leave the output untouched.
        kv_uuid_t u{7, 7, 7, 7, 7, {7, 7, 7, 7, 7, 7}};
        const kv_uuid_t before = u;
        unsigned long st = 99;
        kv_uuid_from_string(c.text, &u, &st);
        EXPECT_EQ(st, c.status) << c.text;
        if (st != 0) {
            EXPECT_EQ(memcmp(&u, &before, sizeof u), 0) << c.text;
        }
    }
    // In the dotted form the first twelve digits fill time_low and time_mid, time_hi_and_version
    // becomes 0, and the eight dotted bytes go on from the clock sequence into the node.
    kv_uuid_t old{};
    unsigned long st = 0;
    kv_uuid_from_string("0102a3b4c5d6.89.0a.bb.cc.dd.ee.ff.01", &old, &st);
    EXPECT_EQ(old.time_low, 0x0102a3b4u);
    EXPECT_EQ(old.time_mid, 0xc5d6u);
    EXPECT_EQ(old.time_hi_and_version, 0u);
    EXPECT_EQ(old.clock_seq_hi_and_reserved, 0x89u);
    EXPECT_EQ(old.node[5], 0x01u);
}

TEST(UuidCheck, VariantRule) {
    unsigned long st = 0;
    char* text = nullptr;
    // One value for each accepted pattern of the top bits: 0, 10 and 110. The pattern 111, as in
    // 0xE0 below, is refused.
    for (uint8_t variant : {0x00, 0x80, 0xC0}) {
        kv_uuid_t u{1, 2, 3, variant, 5, {6}};
        kv_uuid_to_string(&u, &text, &st);
        EXPECT_EQ(st, 0u);
        kv_uuid_string_free(&text, &st);
    }
    kv_uuid_t bad{1, 2, 3, 0xE0, 5, {6}};
    kv_uuid_to_string(&bad, &text, &st);
    EXPECT_EQ(st, kv_uuid_s_bad_version);
    EXPECT_EQ(text, nullptr);
    // Even comparing a UUID with itself checks the variant first.
    kv_uuid_equal(&bad, &bad, &st);
    EXPECT_EQ(st, kv_uuid_s_bad_version);
}

TEST(UuidCompare, NullsNilAndHash) {
    unsigned long st = 0;
    kv_uuid_t nil = uuid_g_nil_uuid;
    kv_uuid_t one{1, 0, 0, 0x80, 0, {0}};
    // A null pointer compares as the nil UUID: equal to null and to nil, less than any other used
    // here.
    EXPECT_EQ(kv_uuid_compare(nullptr, nullptr, &st), 0);
    EXPECT_EQ(kv_uuid_compare(nullptr, &one, &st), -1);
    EXPECT_EQ(kv_uuid_compare(nullptr, &nil, &st), 0);
    EXPECT_EQ(kv_uuid_compare(&one, &nil, &st), 1);
    EXPECT_EQ(kv_uuid_hash(&nil, &st), 0u);
    EXPECT_TRUE(kv_uuid_is_nil(&nil, &st));
}

TEST(UuidCreate, DistinctVersionOneIdentifiers) {
    unsigned long st = 0;
    kv_uuid_t a{}, b{};
    kv_uuid_create(&a, &st);
    // Creation needs a hardware address for the node, which a container may lack; that is no
    // failure of the code.
    if (st == kv_uuid_s_no_address) GTEST_SKIP() << "host has no hardware address";
    ASSERT_EQ(st, 0u);
    kv_uuid_create(&b, &st);
    ASSERT_EQ(st, 0u);
    EXPECT_FALSE(kv_uuid_equal(&a, &b, &st));
    // The top four bits hold version 1 and the top two bits of the clock sequence byte hold the
    // variant 10. The node is the same for both, so the difference between a and b lies in the
    // time or clock sequence.
    EXPECT_EQ(a.time_hi_and_version & 0xF000, 0x1000);
    EXPECT_EQ(a.clock_seq_hi_and_reserved & 0xC0, 0x80);
    EXPECT_EQ(memcmp(a.node, b.node, 6), 0);
}

}  // namespace
