#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dvweb/expbuf.h"

namespace {

struct Buf {
    expbuf_s_t b{};
    explicit Buf(uint64_t size = 0) { expbuf_new(&b, size); }
    ~Buf() { expbuf_free(&b); }
    void set(const std::string& s) { ASSERT_EQ(expbuf_set(&b, s.data(), s.size()), 0); }
    std::string content() const { return std::string(b.data ? b.data : "", b.length); }
};

TEST(ContainersExpbuf, GrowthAddsTheRequestRoundedUpTo1024) {
    Buf a(0);
    EXPECT_EQ(a.b.data, nullptr);
    ASSERT_EQ(expbuf_append(&a.b, "x", 1), 0);
    EXPECT_EQ(a.b.capacity, 1024u);

    Buf c(1024);
    const std::string big(1025, 'q');
    ASSERT_EQ(expbuf_append(&c.b, big.data(), big.size()), 0);
    EXPECT_EQ(c.b.capacity, 3072u);  // 1024 + 2048: no doubling
    EXPECT_EQ(c.content(), big);

    ASSERT_EQ(expbuf_grow(&c.b, 0), 0);
    EXPECT_EQ(c.b.capacity, 3072u);
    ASSERT_EQ(expbuf_grow(&c.b, 3000), 0);  // 1025 + 3000 > 3072
    EXPECT_EQ(c.b.capacity, 3072u + 3072u);
}

TEST(ContainersExpbuf, ClearKeepsOrReplacesTheStorage) {
    Buf a(1024);
    a.set("abc");
    a.b.cursor = 2;
    char* before = a.b.data;
    ASSERT_EQ(expbuf_clear(&a.b, 10), 0);
    EXPECT_EQ(a.b.data, before);
    EXPECT_EQ(a.b.capacity, 1024u);
    EXPECT_EQ(a.b.length, 0u);
    EXPECT_EQ(a.b.cursor, 0u);
    ASSERT_EQ(expbuf_clear(&a.b, 2000), 0);
    EXPECT_EQ(a.b.capacity, 2048u);

    Buf s;
    ASSERT_EQ(expbuf_setstring(&s.b, nullptr), 0);
    EXPECT_EQ(s.b.length, 1u);
    EXPECT_EQ(s.b.data[0], '\0');
    ASSERT_EQ(expbuf_setstring(&s.b, "hi"), 0);
    EXPECT_EQ(s.content(), std::string("hi\0", 3));
}

TEST(ContainersExpbuf, PrependInPlaceAndWithNewStorageKeepsTheCursor) {
    Buf a(1024);
    a.set("world");
    a.b.cursor = 3;
    ASSERT_EQ(expbuf_prepend(&a.b, "hello ", 6), 0);
    EXPECT_EQ(a.content(), "hello world");
    EXPECT_EQ(a.b.cursor, 3u);

    Buf full(4);
    full.set("abcd");
    ASSERT_EQ(expbuf_prepend(&full.b, "01", 2), 0);
    EXPECT_EQ(full.content(), "01abcd");
    EXPECT_EQ(full.b.capacity, 4u + 1024u);
}

TEST(ContainersExpbuf, ReplaceDeletesInsertsAndSurvivesAMovingStorage) {
    Buf a(1024);
    a.set("abcdef");
    ASSERT_EQ(expbuf_replace(&a.b, a.b.data + 2, 3, nullptr, 0), 0);
    EXPECT_EQ(a.content(), "abf");
    ASSERT_EQ(expbuf_replace(&a.b, a.b.data, 0, "XY", 2), 0);
    EXPECT_EQ(a.content(), "XYabf");

    // Growing moves the storage: the position must still land on "b".
    Buf tight(6);
    tight.set("abcdef");
    const std::string wide(2000, 'w');
    ASSERT_EQ(expbuf_replace(&tight.b, tight.b.data + 1, 1, wide.data(), wide.size()), 0);
    EXPECT_EQ(tight.content(), "a" + wide + "cdef");
    const uint64_t capacity = tight.b.capacity;
    ASSERT_EQ(expbuf_replace(&tight.b, tight.b.data + 1, wide.size(), "b", 1), 0);
    EXPECT_EQ(tight.content(), "abcdef");
    EXPECT_EQ(tight.b.capacity, capacity);  // never shrinks

    // A range outside the content is refused, not copied.
    EXPECT_EQ(expbuf_replace(&a.b, a.b.data + 4, 5, "z", 1), -1);
    EXPECT_EQ(a.content(), "XYabf");
}

TEST(ContainersExpbuf, ReadAndFindStayInsideTheWindow) {
    Buf a(1024);
    a.set("xxab");
    char* hit = expbuf_find(&a.b, "ab", 2, 0);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit - a.b.data, 2);
    EXPECT_EQ(expbuf_find(&a.b, "ab", 2, 3), nullptr);  // window "xxa"
    EXPECT_EQ(expbuf_find(&a.b, "ab", 0, 0), nullptr);
    EXPECT_EQ(expbuf_find(&a.b, "xxabx", 5, 0), nullptr);
    a.b.cursor = 3;
    EXPECT_EQ(expbuf_find(&a.b, "ab", 2, 0), nullptr);  // match starts before the cursor

    a.b.cursor = 1;
    char out[8] = {};
    EXPECT_EQ(expbuf_read(&a.b, out, 2), 2u);
    EXPECT_EQ(std::string(out, 2), "xa");
    EXPECT_EQ(expbuf_read(&a.b, out, 8), 1u);
    EXPECT_EQ(expbuf_read(&a.b, out, 8), 0u);
}

TEST(ContainersExpbuf, ReadlineSplitsLinesAndReportsCompletion) {
    Buf a(1024);
    a.set("one\r\ntwo");
    char line[16];
    int complete = -1;
    EXPECT_EQ(expbuf_readline(&a.b, line, sizeof line, &complete), 3);
    EXPECT_STREQ(line, "one");
    EXPECT_EQ(complete, 1);
    EXPECT_EQ(expbuf_readline(&a.b, line, sizeof line, &complete), 3);
    EXPECT_STREQ(line, "two");
    EXPECT_EQ(complete, 1);
    EXPECT_EQ(expbuf_readline(&a.b, line, sizeof line, &complete), -1);
    EXPECT_STREQ(line, "");

    Buf b(1024);
    b.set("abcdef\n");
    char small[3];
    EXPECT_EQ(expbuf_readline(&b.b, small, sizeof small, &complete), 2);
    EXPECT_STREQ(small, "ab");
    EXPECT_EQ(complete, 0);
    EXPECT_EQ(expbuf_readline(&b.b, line, sizeof line, &complete), 4);
    EXPECT_STREQ(line, "cdef");
    EXPECT_EQ(complete, 1);

    // "\n\r" is one line end; "\n\n" is two; without an output bytes are
    // only counted.
    Buf c(1024);
    c.set("a\n\rb\n\nc");
    EXPECT_EQ(expbuf_readline(&c.b, nullptr, 0, &complete), 1);
    EXPECT_EQ(expbuf_readline(&c.b, line, sizeof line, nullptr), 1);
    EXPECT_STREQ(line, "b");
    EXPECT_EQ(expbuf_readline(&c.b, line, sizeof line, nullptr), 0);
    EXPECT_EQ(expbuf_readline(&c.b, line, sizeof line, nullptr), 1);
    EXPECT_STREQ(line, "c");
}

TEST(ContainersExpbuf, ExtractLongintNeedsTrailingWhiteSpace) {
    const struct {
        const char* content;
        long value;
        int found;
        uint64_t cursor;
    } cases[] = {
        {" 42 ", 42, 1, 3},
        {" 42", 0, 0, 0},   // the data is not NUL-terminated: no number at the end
        {"   ", 0, 0, 0},
        {"-7\tx", -7, 1, 2},
        {"x1 ", 0, 0, 0},
        {"12ab ", 12, 1, 2},
    };
    for (const auto& c : cases) {
        Buf a(1024);
        a.set(c.content);
        long value = -1;
        int found = -1;
        expbuf_extract_longint(&a.b, &value, &found);
        EXPECT_EQ(value, c.value) << c.content;
        EXPECT_EQ(found, c.found) << c.content;
        EXPECT_EQ(a.b.cursor, c.cursor) << c.content;
    }
}

TEST(ContainersExpbuf, MoveDataClosesTheGapAndMovesTheCursor) {
    const struct {
        uint64_t to, from, cursor;
        const char* content;
        uint64_t newCursor;
    } cases[] = {
        {1, 3, 5, "adefgh", 3},   // cursor behind the gap moves down by it
        {1, 3, 2, "adefgh", 0},   // cursor inside the gap goes to 0
        {1, 3, 0, "adefgh", 0},
        {2, 8, 4, "", 0},         // from at the end: cleared
    };
    for (const auto& c : cases) {
        Buf a(1024);
        a.set("abcdefgh");
        a.b.cursor = c.cursor;
        expbuf_move_data(&a.b, a.b.data + c.to, a.b.data + c.from);
        EXPECT_EQ(a.content(), c.content);
        EXPECT_EQ(a.b.cursor, c.newCursor);
    }
}

TEST(ContainersExpbuf, CapacityOf4GiBOrMoreIsRefusedNotWrapped) {
    Buf a(1024);
    a.set("keep");
    // Each of these would need a capacity past the 32-bit count; none may
    // allocate a wrapped small size or change the buffer.
    EXPECT_EQ(expbuf_grow(&a.b, 0x100000000ULL), -1);
    EXPECT_EQ(expbuf_grow(&a.b, 0xffffffffULL), -1);  // rounds up past the limit
    EXPECT_EQ(expbuf_clear(&a.b, 0x100000000ULL), -1);
    EXPECT_EQ(a.content(), "keep");
    EXPECT_EQ(a.b.capacity, 1024u);

    expbuf_s_t fresh{};
    EXPECT_EQ(expbuf_new(&fresh, 0x100000000ULL), -1);
    EXPECT_EQ(fresh.capacity, 0u);
    EXPECT_EQ(fresh.data, nullptr);

    // Growth that stays just below the limit is computed, not wrapped: a
    // capacity near 4 GiB plus a small request must also be refused.
    expbuf_s_t nearLimit{};
    nearLimit.capacity = 0xffffff00ULL;  // pretend; never touched on refusal
    nearLimit.length = nearLimit.capacity;
    EXPECT_EQ(expbuf_grow(&nearLimit, 1024), -1);
    EXPECT_EQ(nearLimit.capacity, 0xffffff00ULL);
}

}  // namespace
