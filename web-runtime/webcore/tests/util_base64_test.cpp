#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "webcore/dvw_base64.h"

namespace {

std::string std_encode(const std::string& in) {
    char* out = base64_std_encode(in.data(), in.size());
    std::string s(out);
    free(out);
    return s;
}

std::string new_encode(const std::string& in) {
    char* out = mime64_encode(in.data(), in.size());
    std::string s(out);
    free(out);
    return s;
}

std::string std_decode(const std::string& in) {
    unsigned char* out = nullptr;
    size_t n = 12345;
    base64_std_decode(in.data(), in.size(), &out, &n);
    EXPECT_NE(out, nullptr);
    std::string s(reinterpret_cast<char*>(out), n);
    free(out);
    return s;
}

std::string new_decode(const std::string& in) {
    unsigned char* out = nullptr;
    size_t n = 12345;
    mime64_decode(in.data(), in.size(), &out, &n);
    std::string s(reinterpret_cast<char*>(out), n);
    free(out);
    return s;
}

struct Vector {
    const char* plain;
    const char* encoded;
};

// RFC 4648, section 10.
const Vector kRfcVectors[] = {{"", ""},
                              {"f", "Zg=="},
                              {"fo", "Zm8="},
                              {"foo", "Zm9v"},
                              {"foob", "Zm9vYg=="},
                              {"fooba", "Zm9vYmE="},
                              {"foobar", "Zm9vYmFy"}};

TEST(UtilBase64, RfcVectorsBothAlphabetsBothDirections) {
    for (const auto& v : kRfcVectors) {
        SCOPED_TRACE(v.plain);
        EXPECT_EQ(std_encode(v.plain), v.encoded);
        EXPECT_EQ(new_encode(v.plain), v.encoded);  // no value 63 in these
        EXPECT_EQ(std_decode(v.encoded), v.plain);
        EXPECT_EQ(new_decode(v.encoded), v.plain);
    }
}

TEST(UtilBase64, VariantDiffersOnlyAtValue63AndEachSkipsTheOthersCharacter) {
    const std::string ones("\xff\xff\xff\xfb\xef", 5);
    EXPECT_EQ(std_encode(ones), "////++8=");
    EXPECT_EQ(new_encode(ones), "----++8=");
    EXPECT_EQ(std_decode("////++8="), ones);
    EXPECT_EQ(new_decode("----++8="), ones);
    // The standard decoder skips "-", the variant one skips "/".
    EXPECT_EQ(std_decode("Zm-9v"), "foo");
    EXPECT_EQ(new_decode("Zm/9v"), "foo");
}

TEST(UtilBase64, EveryByteValueRoundTrips) {
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    for (size_t len = 0; len <= all.size(); len += 37) {
        std::string part = all.substr(0, len);
        EXPECT_EQ(std_decode(std_encode(part)), part);
        EXPECT_EQ(new_decode(new_encode(part)), part);
    }
}

TEST(UtilBase64, DecodeSkipsNoiseStopsAtFillAndCountsPartialGroups) {
    struct Case {
        const char* text;
        std::string bytes;
    } cases[] = {
        {"Zm9v\nYmFy", "foobar"},  // a line end between groups is skipped
        {"Zm9v\r\n Ym Fy\t", "foobar"},
        {"Zm9v=Zm9v", "foo"},  // "=" ends the input
        {"Zg", "f"},           // two values give one byte
        {"Zm8", "fo"},
        {"Z", ""},                // a single value gives none
        {"\xc3\xa9Zm9v", "foo"},  // bytes of 128 and more are skipped
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(std_decode(c.text), c.bytes);
    }
}

TEST(UtilBase64, TwoFormsWriteOnlyTheCountedBytesAndReportLengths) {
    char text[16];
    size_t n = 0;
    EXPECT_EQ(base64_std_encode2("fo", 2, text, &n), text);
    EXPECT_STREQ(text, "Zm8=");
    EXPECT_EQ(n, 4u);
    EXPECT_STREQ(mime64_encode2("", 0, text, &n), "");
    EXPECT_EQ(n, 0u);

    // A buffer of exactly the text's length is enough, and nothing is
    // written past the decoded bytes.
    unsigned char buf[4];
    memset(buf, 0xAA, sizeof buf);
    EXPECT_EQ(base64_std_decode2("Zm8", 3, buf, &n), buf);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(memcmp(buf, "fo", 2), 0);
    EXPECT_EQ(buf[2], 0xAA);

    n = 99;
    mime64_decode2(nullptr, 5, buf, &n);
    EXPECT_EQ(n, 0u);
}

TEST(UtilBase64, ReverseTablesMatchTheirAlphabets) {
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(std_reverse_alphabet[static_cast<unsigned char>(std_alphabet[i])], i);
        EXPECT_EQ(new_reverse_alphabet[static_cast<unsigned char>(new_alphabet[i])], i);
    }
    EXPECT_EQ(std_reverse_alphabet['-'], 255);
    EXPECT_EQ(new_reverse_alphabet['/'], 255);
    EXPECT_EQ(std_reverse_alphabet['='], 255);
}

}  // namespace
