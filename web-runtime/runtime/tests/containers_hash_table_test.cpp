#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dvweb/hash_table.h"

namespace {

// Every key in one bucket: the chains are what is under test.
uint32_t collide(const char*) { return 7; }

std::vector<void*> g_destroyed;
void recordDestroy(void* value) { g_destroyed.push_back(value); }

TEST(ContainersHashTable, PathHashIsSignedBytesTimes33) {
    const struct {
        const char* text;
        uint32_t hash;
    } cases[] = {
        {nullptr, 0},
        {"", 0},
        {"a", 97},
        {"ab", 97 * 33 + 98},
        {"\xff", 0xffffffffu},                 // a byte above 127 counts as negative
        {"\xff\x01", 0xffffffffu * 33u + 1u},  // and the arithmetic wraps at 32 bits
    };
    for (const auto& c : cases) {
        EXPECT_EQ(path_hash_func(c.text), c.hash) << (c.text ? c.text : "(null)");
    }
}

TEST(ContainersHashTable, BucketCountIsOneAndAHalfTimesTheSize) {
    const struct {
        uint32_t size, buckets;
    } cases[] = {{10, 15}, {1024, 1536}, {1, 1}, {0, 1}};
    for (const auto& c : cases) {
        hash_table_t* t = nullptr;
        hash_table_create(&t, c.size, path_hash_func);
        EXPECT_EQ(t->bucket_count, c.buckets) << c.size;
        hash_table_destroy(&t, nullptr);
        EXPECT_EQ(t, nullptr);
    }
}

TEST(ContainersHashTable, CollidingKeysAndShadowedDuplicates) {
    hash_table_t* t = nullptr;
    hash_table_create(&t, 10, collide);
    int v1 = 1, v2 = 2, v3 = 3, v4 = 4;
    char key[] = "alpha";
    hash_table_add(t, key, &v1);
    key[0] = 'X';  // the table keeps its own copy of the key
    hash_table_add(t, "beta", &v2);
    hash_table_add(t, "gamma", &v3);
    EXPECT_EQ(hash_table_locate(t, "alpha"), &v1);
    EXPECT_EQ(hash_table_locate(t, "beta"), &v2);
    EXPECT_EQ(hash_table_locate(t, "gamma"), &v3);
    EXPECT_EQ(hash_table_locate(t, "Xlpha"), nullptr);
    EXPECT_EQ(hash_table_locate(t, nullptr), nullptr);

    hash_table_add(t, "beta", &v4);
    EXPECT_EQ(hash_table_locate(t, "beta"), &v4);
    hash_table_remove(t, "beta");
    EXPECT_EQ(hash_table_locate(t, "beta"), &v2);
    hash_table_remove(t, "beta");
    EXPECT_EQ(hash_table_locate(t, "beta"), nullptr);
    hash_table_remove(t, "beta");  // absent: nothing happens
    EXPECT_EQ(hash_table_locate(t, "gamma"), &v3);
    hash_table_destroy(&t, nullptr);
}

TEST(ContainersHashTable, RemoveObjRemovesOneEntryOfAValue) {
    hash_table_t* t = nullptr;
    hash_table_create(&t, 4, path_hash_func);
    int shared = 0, other = 0;
    hash_table_add(t, "one", &shared);
    hash_table_add(t, "two", &shared);
    hash_table_add(t, "three", &other);
    hash_table_remove_obj(t, &shared);
    const int left = (hash_table_locate(t, "one") == &shared) + (hash_table_locate(t, "two") == &shared);
    EXPECT_EQ(left, 1);
    EXPECT_EQ(hash_table_locate(t, "three"), &other);
    int unstored = 0;
    hash_table_remove_obj(t, &unstored);  // nothing happens

    g_destroyed.clear();
    hash_table_destroy(&t, recordDestroy);
    EXPECT_EQ(t, nullptr);
    ASSERT_EQ(g_destroyed.size(), 2u);  // the values left, each once
}

}  // namespace
