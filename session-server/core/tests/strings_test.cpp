// The session library's strings, text views, tokenizer and hash table.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "dvs/DVSHashTable.h"
#include "dvs/DVSString.h"
#include "dvs/DVSStringIter.h"
#include "dvs/dvs_services.h"

namespace {

TEST(DVSStringStorage, InlineUpTo29BytesThenHeapKeptAcrossSet) {
    DVSString s(std::string(29, 'a').c_str());
    EXPECT_EQ(s.getLen(), 29);
    EXPECT_EQ(s.capacity(), 30u);
    EXPECT_NE(s.getData(), s.buffer() + 100);  // no heap buffer yet: buffer() is the inline one
    const char* inlineBuffer = s.buffer();
    EXPECT_EQ(s.getData(), inlineBuffer);
    ASSERT_TRUE(s.append('b'));
    EXPECT_EQ(s.capacity(), 31u);
    EXPECT_NE(s.getData(), inlineBuffer);
    EXPECT_EQ(std::string(s.getData()), std::string(29, 'a') + "b");
    // A short text after a long one: content inline, heap buffer kept.
    ASSERT_TRUE(s.set("xy"));
    EXPECT_EQ(s.capacity(), 31u);
    EXPECT_STREQ(s.getData(), "xy");
    EXPECT_NE(s.getData(), s.buffer());
    s.reset();
    EXPECT_EQ(s.capacity(), 30u);
    EXPECT_STREQ(s.getData(), "");
}

TEST(DVSStringStorage, ConversionsReserveAndConvert) {
    std::setlocale(LC_ALL, "C.UTF-8");
    // Conversion 2 reserves twice the input, conversion 1 three times: a
    // 10-byte input grows past the inline buffer with 1 but not with 2.
    DVSString two("0123456789", -1, DVSString::TO_UTF8);
    EXPECT_EQ(two.capacity(), 30u);
    EXPECT_STREQ(two.getData(), "0123456789");
    DVSString one("0123456789", -1, DVSString::FROM_UTF8);
    EXPECT_EQ(one.capacity(), 31u);
    EXPECT_STREQ(one.getData(), "0123456789");
    // Bytes that are no UTF-8 convert to nothing; the string stays sound.
    DVSString bad("\xff\xfe", -1, DVSString::FROM_UTF8);
    EXPECT_EQ(bad.getLen(), 0);
    EXPECT_STREQ(bad.getData(), "");
}

TEST(DVSStringRefs, TerminationLengthAndComparisons) {
    DVSStringRef whole("abc", -1, false);
    EXPECT_TRUE(whole.isNullTerminated());
    EXPECT_EQ(whole.getLen(), 3);
    DVSStringRef part("abc", 2, false);
    const char* copy = part.getNullTermData();
    EXPECT_STREQ(copy, "ab");
    EXPECT_EQ(part.getNullTermData(), copy);
    struct Case {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {{"ab", "abc", -1}, {"abc", "ab", 1}, {"abc", "abc", 0}, {"abd", "abc", 1}};
    for (const Case& c : cases) {
        DVSStringRef a(c.a, -1), b(c.b, -1);
        const int r = a.compare(b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " " << c.b;
        const int s = DVSString(c.a).compare(b);
        EXPECT_EQ((s > 0) - (s < 0), c.sign) << c.a << " " << c.b;
    }
    // The same address and length compare equal without reading the bytes.
    const char* nowhere = reinterpret_cast<const char*>(16);
    EXPECT_EQ(DVSStringRef(nowhere, 4, false).compare(DVSStringRef(nowhere, 4, false)), 0);
    EXPECT_EQ(DVSStringRef("ABC", -1).icompare("abc"), 0);
    EXPECT_EQ(DVSString("abc").hash(), DVSStringRef("abcd", 3, false).hash());
}

std::vector<std::string> tokens(const char* text, char delimiter) {
    DVSStringIter it(DVSStringRef(text, -1), delimiter);
    std::vector<std::string> out;
    DVSStringRef token;
    while (it.next(token)) out.emplace_back(token.getData(), static_cast<size_t>(token.getLen()));
    return out;
}

TEST(DVSStringIterTokens, Table) {
    struct Case {
        const char* text;
        std::vector<std::string> tokens;
    } cases[] = {
        {" a, b ,c", {"a", "b ", "c"}},
        {"a,,b", {"a", "", "b"}},
        {"a,", {"a"}},
        {"   ", {}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(tokens(c.text, ','), c.tokens) << "'" << c.text << "'";
    DVSStringIter three(DVSStringRef("a,b,c", -1), ',');
    EXPECT_EQ(three.entries(), 3);
    DVSStringIter none(DVSStringRef("", -1), ',');
    EXPECT_EQ(none.entries(), 0);
    DVSStringRef b("b", -1);
    DVSStringIter has(DVSStringRef("a, b", -1), ',');
    EXPECT_TRUE(has.contains(b));
    DVSStringIter trailing(DVSStringRef("a, b ", -1), ',');
    EXPECT_FALSE(trailing.contains(b));
    // Not read-only: the delimiters become terminators in the string itself.
    DVSString owned("x/y");
    DVSStringIter writer(owned, '/', false);
    DVSStringRef first;
    ASSERT_TRUE(writer.next(first));
    EXPECT_STREQ(owned.buffer(), "x");
}

TEST(DVSHashTableBuckets, HeadAndTailInsertionAndFolding) {
    DVSHashTable<DVSString, DVSString> table(29, true);
    table.add(new DVSString("k"), new DVSString("first"));
    table.add(new DVSString("k"), new DVSString("second"));
    EXPECT_STREQ(table.find(DVSString("k"))->getData(), "second");
    table.addTail(new DVSString("k"), new DVSString("third"));
    EXPECT_STREQ(table.find(DVSString("k"))->getData(), "second");
    EXPECT_EQ(table.count(), 3);
    // Below 256 buckets the hash's upper bytes are folded in before the
    // remainder.
    const uint32_t h = DVSString("k").hash();
    const uint32_t folded = h ^ ((h >> 24) & 0xFF) ^ ((h >> 16) & 0xFF) ^ ((h >> 8) & 0xFF);
    EXPECT_EQ(table.bucketOf(DVSString("k")), folded % 29);
}

}  // namespace
