/*
 * Exercises the name/value list through its public calls and also through its size and items
 * fields, so the tests fix the slot layout as well as the results. A null name marks a free slot,
 * stores fill the first free one, and the array grows by four when none is left. Lookup hands out
 * the list's own text, while get and the dup calls hand out copies that need their own release.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "webcore/dvw_memory.h"
#include "webcore/nvlist.h"

namespace {

// The list receives heap copies, because the tests release item strings with free(). A failed
// ASSERT leaves only this helper, not the calling test.
void put(nvlist_s_t* l, const char* n, const char* v) {
    ASSERT_EQ(nvlist_set(l, xstrdup(n), v ? xstrdup(v) : nullptr), 0);
}

TEST(UtilNvlist, GrowsByFourAndKeepsFillOrder) {
    nvlist_s_t* l = nvlist_malloc(2);
    ASSERT_NE(l, nullptr);
    put(l, "a", "1");
    put(l, "b", "2");
    EXPECT_EQ(l->size, 2);
    // Both slots are taken, so this store grows the list from 2 to 2 + 4 = 6 and lands in index 2;
    // indexes 3 to 5 stay free.
    put(l, "c", "3");
    EXPECT_EQ(l->size, 6);
    EXPECT_STREQ(l->items[2].name, "c");
    EXPECT_EQ(l->items[3].name, nullptr);
    put(l, "d", "4");
    put(l, "e", "5");
    EXPECT_STREQ(l->items[3].name, "d");
    EXPECT_STREQ(l->items[4].name, "e");
    EXPECT_EQ(l->items[5].name, nullptr);
    EXPECT_EQ(l->size, 6);

    // A freed slot is reused by the next store.
    free(l->items[1].name);
    free(l->items[1].value);
    // Nulling the name is what marks the slot as free; nulling both keeps the list from pointing
    // at freed memory.
    l->items[1].name = l->items[1].value = nullptr;
    put(l, "f", "6");
    EXPECT_STREQ(l->items[1].name, "f");
    nvlist_free(l);
}

TEST(UtilNvlist, LookupFindsFirstAndTreatsNullValueAsAbsent) {
    nvlist_s_t* l = nvlist_malloc(1);
    put(l, "user", "first");
    put(l, "user", "second");
    put(l, "empty", nullptr);
    char* v = nullptr;
    EXPECT_EQ(nvlist_lookup(l, "user", &v), 0);
    EXPECT_STREQ(v, "first");
    EXPECT_EQ(v, l->items[0].value);  // the list's own text

    // The non-null start value shows that a failed lookup writes null itself.
    v = reinterpret_cast<char*>(1);
    EXPECT_EQ(nvlist_lookup(l, "empty", &v), 1);
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(nvlist_lookup(l, "USER", &v), 1);  // case-sensitive
    EXPECT_EQ(nvlist_lookup(l, "user", nullptr), 1);

    EXPECT_EQ(nvlist_get(l, "user", &v), 0);
    EXPECT_STREQ(v, "first");
    EXPECT_NE(v, l->items[0].value);
    free(v);
    nvlist_free(l);
}

TEST(UtilNvlist, DupCopiesDeeplyAndKeepsFreeSlots) {
    nvlist_s_t* l = nvlist_malloc(4);
    put(l, "x", "1");
    put(l, "y", nullptr);
    nvlist_s_t* c = nvlist_dup(l);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->size, 4);
    EXPECT_STREQ(c->items[0].value, "1");
    EXPECT_NE(c->items[0].value, l->items[0].value);
    EXPECT_EQ(c->items[1].value, nullptr);
    EXPECT_EQ(c->items[2].name, nullptr);
    nvlist_free(l);
    char* v;
    EXPECT_EQ(nvlist_lookup(c, "x", &v), 0);  // survives the original

    nvitem_s_t* items = nvlist_items_dup(c);
    ASSERT_NE(items, nullptr);
    EXPECT_STREQ(items[0].name, "x");
    // nvlist_items_dup returns a bare array, so a list on the stack is wrapped around it for
    // nvlist_free_items to release.
    nvlist_s_t holder{c->size, items};
    nvlist_free_items(&holder);
    nvlist_free(c);
}

TEST(UtilNvlist, EdgeArguments) {
    EXPECT_EQ(nvlist_malloc(0), nullptr);
    EXPECT_EQ(nvlist_set(nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(nvlist_dup(nullptr), nullptr);
    EXPECT_EQ(nvlist_items_dup(nullptr), nullptr);
    nvlist_free(nullptr);

    nvlist_s_t empty{0, nullptr};
    nvlist_s_t* c = nvlist_dup(&empty);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->size, 0);
    EXPECT_EQ(c->items, nullptr);
    EXPECT_EQ(nvlist_items_dup(c), nullptr);
    // A list emptied by nvlist_free_items stays usable.
    put(c, "k", "v");
    EXPECT_EQ(c->size, 4);
    nvlist_free(c);
}

}  // namespace
