#include <gtest/gtest.h>
#include <limits.h>
#include <string.h>

#include <string>

#include "webcore/dvw_marshal.h"
#include "wwa_msgs.h"
#include "wwm_msgs.h"

namespace {

TEST(UtilMarshal, LongShortBufferReportsNeededSize) {
    size_t size = 0;
    EXPECT_EQ(dvw_util_marshal_long(-255, &size, nullptr), 0u);
    EXPECT_EQ(size, 6u);

    char buf[8];
    memset(buf, 'x', sizeof buf);
    size = 5;
    EXPECT_EQ(dvw_util_marshal_long(-255, &size, buf), QNFWA0151E);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(buf[0], 'x');  // nothing written into a short buffer

    size = 6;
    EXPECT_EQ(dvw_util_marshal_long(-255, &size, buf), 0u);
    EXPECT_STREQ(buf, "-0xff");
}

TEST(UtilMarshal, NumbersRoundTripThroughText) {
    const long values[] = {0, 1, -1, 255, -255, LONG_MAX, LONG_MIN};
    for (long v : values) {
        char buf[32];
        size_t size = sizeof buf;
        ASSERT_EQ(dvw_util_marshal_long(v, &size, buf), 0u);
        EXPECT_EQ(size, strlen(buf) + 1);
        long back = 7;
        EXPECT_EQ(dvw_util_unmarshal_long(buf, &back), 0u) << buf;
        EXPECT_EQ(back, v) << buf;
    }
    char buf[32];
    size_t size = sizeof buf;
    ASSERT_EQ(dvw_util_marshal_ulong(ULONG_MAX, &size, buf), 0u);
    EXPECT_STREQ(buf, "0xffffffffffffffff");
    unsigned long back = 0;
    EXPECT_EQ(dvw_util_unmarshal_ulong(buf, &back), 0u);
    EXPECT_EQ(back, ULONG_MAX);
}

TEST(UtilMarshal, UnmarshalLongBasesAndErrors) {
    struct Case {
        const char* text;
        unsigned long status;
        long value;
    } cases[] = {
        {"0x1f", 0, 31},
        {"010", 0, 8},  // leading 0 is octal
        {"-42", 0, -42},
        {"12ab", STZ_E_INVALID_ARGUMENT, 12},  // the digits' value is kept
        {"0x", STZ_E_INVALID_ARGUMENT, 0},
        {"1 ", STZ_E_INVALID_ARGUMENT, 1},
        {"0x1ffffffffffffffff", STZ_E_INVALID_ARGUMENT, LONG_MAX},  // out of range
    };
    for (const auto& c : cases) {
        long v = -7;
        EXPECT_EQ(dvw_util_unmarshal_long(c.text, &v), c.status) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
    long v;
    EXPECT_EQ(dvw_util_unmarshal_long(nullptr, &v), STZ_E_INVALID_ARGUMENT);
    unsigned long u;
    EXPECT_EQ(dvw_util_unmarshal_ulong("99z", &u), STZ_E_INVALID_ARGUMENT);
}

TEST(UtilMarshal, BoolForms) {
    char buf[8];
    size_t size = sizeof buf;
    EXPECT_EQ(dvw_util_marshal_bool(0, &size, buf), 0u);
    EXPECT_STREQ(buf, "false");
    EXPECT_EQ(size, 6u);
    size = 4;
    EXPECT_EQ(dvw_util_marshal_bool(1, &size, buf), QNFWA0151E);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(dvw_util_marshal_bool(2, &size, buf), STZ_E_INVALID_ARGUMENT);

    struct Case {
        const char* text;
        unsigned long status;
        int value;
    } cases[] = {{"true", 0, 1},
                 {"false", 0, 0},
                 {"TRUE", STZ_E_INVALID_ARGUMENT, -1},
                 {"true ", STZ_E_INVALID_ARGUMENT, -1},
                 {"", STZ_E_INVALID_ARGUMENT, -1},
                 {"1", STZ_E_INVALID_ARGUMENT, -1}};
    for (const auto& c : cases) {
        int v = -1;
        EXPECT_EQ(dvw_util_unmarshal_bool(c.text, &v), c.status) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
}

TEST(UtilMarshal, Base64SizesAndShortBuffers) {
    size_t size = 0;
    EXPECT_EQ(dvw_util_marshal_base64("foob", 4, &size, nullptr), 0u);
    EXPECT_EQ(size, 9u);  // 8 characters and the NUL

    char text[9];
    size = 8;
    EXPECT_EQ(dvw_util_marshal_base64("foob", 4, &size, text), QNFWA0151E);
    EXPECT_EQ(size, 9u);
    EXPECT_EQ(dvw_util_marshal_base64("foob", 4, &size, text), 0u);
    EXPECT_STREQ(text, "Zm9vYg==");
    EXPECT_EQ(size, 8u);

    unsigned char bytes[8];
    size = 7;
    EXPECT_EQ(dvw_util_unmarshal_base64(text, &size, bytes), QNFWA0151E);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(dvw_util_unmarshal_base64(text, &size, bytes), 0u);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(memcmp(bytes, "foob", 4), 0);
}

}  // namespace
