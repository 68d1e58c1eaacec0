// The name/value and attribute lists of the simple module interface.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "xauthn/xnvlist.h"

namespace {

// The tests free none of these heap copies after a set, so they count on the list to take them
// over and release them.
char* text(const char* s) { return strdup(s); }

TEST(Xnvlist, FreeSlotsFirstThenOneMoreEach) {
    xnvlist_t* list = xnvlist_malloc(5);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count, 5);
    // Five sets fill the slots made by xnvlist_malloc(5); the other four each grow the list by
    // one, so the count ends at 9.
    for (int i = 0; i < 9; ++i) ASSERT_EQ(xnvlist_set(list, text(("n" + std::to_string(i)).c_str()), text("v"), 0), 0);
    EXPECT_EQ(list->count, 9);
    EXPECT_STREQ(list->items[0].name, "n0");
    EXPECT_STREQ(list->items[8].name, "n8");
    // Size 0 asks for the string's own length: "v" is stored as 1 + 1 = 2 bytes, terminator
    // included.
    EXPECT_EQ(list->items[0].size, 2);
    xnvlist_free(list);
    xnvlist_t* empty = xnvlist_malloc(-3);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->count, 0);
    EXPECT_EQ(xnvlist_set(nullptr, nullptr, nullptr, 0), 1);
    xnvlist_free(empty);
    xnvlist_free(nullptr);
}

TEST(Xnvlist, LookUpsClearTheirOutputsAndFindTheFirstMatch) {
    xnvlist_t* list = xnvlist_malloc(2);
    xnvlist_set(list, text("xauthn_username"), text("abc"), 0);
    xnvlist_set(list, text("xauthn_username"), text("second"), 0);
    xnvlist_set(list, text("novalue"), nullptr, 0);
    // The zero in the middle shows that an explicit size is kept: a string copy would end after
    // one byte.
    const unsigned char bytes[] = {1, 0, 2};
    void* copy = std::malloc(3);
    std::memcpy(copy, bytes, 3);
    xnvlist_set(list, text("cert"), copy, 3);

    void* value = reinterpret_cast<void*>(1);
    int size = -1;
    ASSERT_EQ(xnvlist_lookup(list, "xauthn_username", &value, &size), 0);
    EXPECT_STREQ(static_cast<char*>(value), "abc");
    EXPECT_EQ(size, 4) << "size 0 stored strlen + 1";
    // An entry that exists with a null value answers like a missing one, and the pointer left by
    // the hit above is cleared.
    EXPECT_EQ(xnvlist_lookup(list, "novalue", &value, &size), 1);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(xnvlist_lookup(list, "XAUTHN_USERNAME", &value, &size), 1) << "exact by default";

    // Unlike xnvlist_lookup, whose result is not freed here, this hands out memory that the caller
    // must free.
    ASSERT_EQ(xnvlist_get(list, "cert", &value, &size), 0);
    EXPECT_EQ(size, 3);
    EXPECT_EQ(std::memcmp(value, bytes, 3), 0);
    EXPECT_NE(value, copy) << "a copy";
    std::free(value);

    char* found = nullptr;
    ASSERT_EQ(xnvlist_caselookup(list, "XAUTHN_UserName", &found, &size), 0);
    EXPECT_STREQ(found, "abc");
    std::free(found);
    EXPECT_EQ(xnvlist_caselookup(list, "missing", &found, &size), 1);
    EXPECT_EQ(found, nullptr);

    xnvlist_t* dup = xnvlist_dup(list);
    ASSERT_NE(dup, nullptr);
    ASSERT_EQ(dup->count, list->count);
    EXPECT_NE(dup->items[0].value, list->items[0].value);
    // Index 3 is "cert", after the two user names and "novalue"; its three bytes must have been
    // copied by size.
    EXPECT_EQ(std::memcmp(dup->items[3].value, bytes, 3), 0);
    xnvlist_free(dup);
    xnvlist_free(list);
}

TEST(Xattr, NotFoundLeavesTheValueAlone) {
    xattr_list_t* list = xattr_malloc(1);
    ASSERT_EQ(xattr_set(list, text("a"), text("1")), 0);
    ASSERT_EQ(xattr_set(list, text("b"), text("2")), 0);
    EXPECT_EQ(list->count, 2u);
    char* value = text("untouched");
    char* keep = value;
    // The return code is 0 for a miss as for a hit, so the caller has to tell them apart by
    // whether its pointer changed.
    EXPECT_EQ(xattr_get(list, "missing", &value), 0);
    EXPECT_EQ(value, keep);
    std::free(keep);
    EXPECT_EQ(xattr_get(list, "b", &value), 0);
    EXPECT_STREQ(value, "2");
    EXPECT_EQ(xattr_get(nullptr, "b", &value), 1);
    xattr_list_t* dup = xattr_dup(list);
    ASSERT_NE(dup, nullptr);
    EXPECT_STREQ(dup->pairs[1].value, "2");
    EXPECT_NE(dup->pairs[1].value, list->pairs[1].value);
    xattr_free(dup);
    xattr_free(list);
    EXPECT_EQ(xattr_set(nullptr, nullptr, nullptr), 1);
}

}  // namespace
