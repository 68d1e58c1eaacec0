#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "zkn/zkn_base64.h"

namespace {

struct DecodeCase {
    const char* text;
    const char* bytes;  // what the count covers
    size_t count;
};

TEST(ZKNBase64, DecodeCountsShortGroupsOneByteShort) {
    const DecodeCase cases[] = {
        {"YQ==", "a", 1},       {"YWI=", "ab", 2},     {"YWJj", "abc", 3},
        {"YWJj\n", "abc", 3},   {"YW Jj\r\n", "abc", 3}, {"YWJjZA", "abcd", 4},
        {"YWJj=ZGVm", "abc", 3}, {"", "", 0},          {"Y", "", 0},
    };
    for (const auto& c : cases) {
        unsigned char out[32];
        memset(out, 0xEE, sizeof out);
        size_t decoded = sizeof out;
        zkn_base64_std_decode(c.text, strlen(c.text), out, &decoded);
        EXPECT_EQ(decoded, c.count) << c.text;
        EXPECT_EQ(memcmp(out, c.bytes, c.count), 0) << c.text;
    }
}

TEST(ZKNBase64, ShortGroupIsWrittenWholeWithinTheRoom) {
    unsigned char out[3] = {0xEE, 0xEE, 0xEE};
    size_t decoded = 3;
    zkn_base64_std_decode("YQ", 2, out, &decoded);
    EXPECT_EQ(decoded, 1u);
    EXPECT_EQ(out[1], 0) << "the uncounted zero-filled byte is written";
    // Four characters need three bytes: with two, nothing is decoded.
    unsigned char small[2] = {0xEE, 0xEE};
    decoded = 2;
    zkn_base64_std_decode("YWJj", 4, small, &decoded);
    EXPECT_EQ(decoded, 0u);
    EXPECT_EQ(small[0], 0xEE);
}

TEST(ZKNBase64, AlphabetsDifferInTheLastCharacter) {
    const unsigned char bytes[] = {0xFB, 0xFF, 0xFF};
    char std_text[5], uri_text[5];
    zkn_base64_std_encode(bytes, 3, std_text, sizeof std_text);
    zkn_base64_uri_encode(bytes, 3, uri_text, sizeof uri_text);
    EXPECT_STREQ(std_text, "+///");
    EXPECT_STREQ(uri_text, "+---");
    unsigned char out[8];
    size_t decoded = sizeof out;
    zkn_base64_uri_decode(uri_text, 4, out, &decoded);
    EXPECT_EQ(decoded, 3u);
    EXPECT_EQ(memcmp(out, bytes, 3), 0);
    decoded = sizeof out;
    zkn_base64_std_decode(uri_text, 4, out, &decoded);  // "-" is skipped
    EXPECT_EQ(decoded, 0u);
    decoded = sizeof out;
    zkn_base64_uri_decode(std_text, 4, out, &decoded);  // "/" is skipped
    EXPECT_EQ(decoded, 0u);
}

TEST(ZKNBase64, EncodeNeedsTheWholeRoom) {
    struct Case {
        const char* bytes;
        const char* text;
    } cases[] = {{"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}, {"abcd", "YWJjZA=="}};
    for (const auto& c : cases) {
        size_t len = strlen(c.bytes), need = (len + 2) / 3 * 4 + 1;
        char out[16];
        memset(out, 'Z', sizeof out);
        zkn_base64_std_encode(reinterpret_cast<const unsigned char*>(c.bytes), len, out, need - 1);
        EXPECT_EQ(out[0], 'Z') << "one byte short leaves out untouched";
        zkn_base64_std_encode(reinterpret_cast<const unsigned char*>(c.bytes), len, out, need);
        EXPECT_STREQ(out, c.text);
    }
}

TEST(ZKNBase64Death, NullTargetEndsTheProcess) {
    size_t decoded = 4;
    EXPECT_DEATH(zkn_base64_std_decode("YQ==", 4, nullptr, &decoded), "l_dest");
}

}  // namespace
