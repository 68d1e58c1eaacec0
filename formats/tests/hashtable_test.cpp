#include "hashTable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// A key whose hash the test chooses, so that collisions and bucket placement
// are under control.
struct Key {
    std::string text;
    std::uint32_t h;
    std::uint32_t hash() const { return h; }
    bool operator==(const Key& o) const { return text == o.text; }
};

// Counts destructions so that ownership mistakes (double or missing deletes)
// show up.
struct Tracked {
    explicit Tracked(int* deaths) : deaths(deaths) {}
    ~Tracked() { ++*deaths; }
    int* deaths;
};

using Table = hashTable<Key, Tracked>;

int chainSum(const Table& t) {
    int sum = 0;
    for (std::uint32_t i = 0; i < t.bucketCount; ++i) {
        int n = 0;
        for (auto* node = t.buckets[i]; node; node = node->next) {
            EXPECT_EQ(node->hash % t.bucketCount, i);
            ++n;
        }
        EXPECT_EQ(n, t.bucketCounts[i]) << "bucket " << i;
        sum += n;
    }
    return sum;
}

TEST(HashTable, BucketCountFromExpectedMembers) {
    const struct {
        std::uint32_t expected, buckets;
    } cases[] = {{0, 1}, {1, 1}, {2, 3}, {17, 25}, {51, 76}, {99, 148}};
    for (const auto& c : cases) {
        Table t(false, c.expected);
        EXPECT_EQ(t.bucketCount, c.buckets) << c.expected;
        EXPECT_EQ(t.members(), 0);
    }
}

TEST(HashTable, PutFindAndReplaceInOwningTable) {
    int deaths = 0;
    {
        Table t(true, 2);
        auto* a = new Tracked(&deaths);
        auto* b = new Tracked(&deaths);
        t.put({"x", 7}, a);
        t.put({"y", 7}, nullptr);  // same bucket, different key
        EXPECT_EQ(t.find({"x", 7}), a);
        EXPECT_EQ(t.find({"y", 7}), nullptr);
        EXPECT_EQ(t.find({"z", 7}), nullptr);
        t.put({"x", 7}, b);
        EXPECT_EQ(deaths, 1);  // old value deleted exactly once
        EXPECT_EQ(t.find({"x", 7}), b);
        t.put({"x", 7}, b);  // storing the same pointer again must not free it
        EXPECT_EQ(deaths, 1);
        EXPECT_EQ(t.members(), 2);
        EXPECT_EQ(chainSum(t), 2);
        // The newest key of a bucket heads its chain.
        EXPECT_EQ(t.buckets[7 % t.bucketCount]->key.text, "y");
    }
    EXPECT_EQ(deaths, 2);  // destructor clears with the ownership flag
}

TEST(HashTable, NonOwningTableLeavesValuesToCaller) {
    int deaths = 0;
    Tracked a(&deaths), b(&deaths);
    {
        Table t(false, 4);
        t.put({"k", 1}, &a);
        t.put({"k", 1}, &b);
        EXPECT_EQ(t.find({"k", 1}), &b);
        t.remove({"k", 1});
        t.put({"k", 1}, &a);
        t.clear(0);
        t.put({"k", 1}, &a);
    }
    EXPECT_EQ(deaths, 0);
}

TEST(HashTable, PutNoReplaceKeepsStoredAndOfferedValues) {
    int deaths = 0;
    Table t(true, 4);
    auto* first = new Tracked(&deaths);
    Tracked offered(&deaths);
    EXPECT_TRUE(t.putNoReplace({"k", 3}, first));
    EXPECT_FALSE(t.putNoReplace({"k", 3}, &offered));
    EXPECT_EQ(t.find({"k", 3}), first);
    EXPECT_EQ(deaths, 0);
    EXPECT_EQ(t.members(), 1);
}

TEST(HashTable, RemoveAndFindAndRemove) {
    int deaths = 0;
    Table t(true, 3);
    auto* a = new Tracked(&deaths);
    auto* b = new Tracked(&deaths);
    auto* c = new Tracked(&deaths);
    t.put({"a", 5}, a);
    t.put({"b", 5}, b);
    t.put({"c", 5}, c);  // chain c -> b -> a

    t.remove({"absent", 5});
    EXPECT_EQ(t.findAndRemove({"absent", 5}), nullptr);
    EXPECT_EQ(t.members(), 3);

    t.remove({"b", 5});  // middle of the chain
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(t.find({"a", 5}), a);
    EXPECT_EQ(t.find({"c", 5}), c);

    Tracked* got = t.findAndRemove({"c", 5});  // head of the chain
    EXPECT_EQ(got, c);
    EXPECT_EQ(deaths, 1);  // never deleted, even in an owning table
    delete got;
    EXPECT_EQ(t.members(), 1);
    EXPECT_EQ(chainSum(t), 1);
    t.remove({"a", 5});  // last node
    EXPECT_EQ(t.members(), 0);
    EXPECT_EQ(t.buckets[5 % t.bucketCount], nullptr);
    EXPECT_EQ(deaths, 3);
}

TEST(HashTable, ClearArgumentDecidesNotOwnershipFlag) {
    int deaths = 0;
    Tracked keep1(&deaths), keep2(&deaths);
    {
        Table t(true, 10);
        t.put({"p", 1}, &keep1);
        t.put({"q", 2}, &keep2);
        t.clear(0);
        EXPECT_EQ(t.members(), 0);
        EXPECT_EQ(chainSum(t), 0);
        EXPECT_EQ(t.bucketCount, 15u);
        EXPECT_EQ(deaths, 0);
        t.put({"r", 3}, new Tracked(&deaths));
    }
    EXPECT_EQ(deaths, 1);

    Table plain(false, 2);
    plain.put({"s", 4}, new Tracked(&deaths));
    plain.clear(1);
    EXPECT_EQ(deaths, 2);
}

// Clearing stops once it has met every member: members in the last bucket,
// a chain of several and a removal before the clear must all still be found.
TEST(HashTable, ClearReachesMembersInEveryBucketAfterRemovals) {
    struct Case {
        std::vector<std::uint32_t> hashes;  // one member each, keys "0", "1", ...
        int removed;                        // index of a member removed first, or -1
    };
    const Case cases[] = {
        {{14}, -1},                // the last of 15 buckets only
        {{0, 14}, -1},             // first and last
        {{7, 22, 37, 52}, -1},     // one chain in the middle
        {{0, 5, 14, 29}, 1},       // a removal, then members in the last bucket
        {{3, 3, 14, 44, 59}, 0},   // equal hashes and a removed head
    };
    for (const Case& c : cases) {
        int deaths = 0;
        Table t(true, 10);
        ASSERT_EQ(t.bucketCount, 15u);
        for (std::size_t i = 0; i < c.hashes.size(); ++i) t.put({std::to_string(i), c.hashes[i]}, new Tracked(&deaths));
        if (c.removed >= 0) t.remove({std::to_string(c.removed), c.hashes[static_cast<std::size_t>(c.removed)]});
        const int before = deaths;
        const int members = t.members();
        t.clear(1);
        EXPECT_EQ(deaths - before, members) << c.hashes.back();
        EXPECT_EQ(t.members(), 0);
        EXPECT_EQ(chainSum(t), 0);
        t.put({"again", c.hashes.back()}, new Tracked(&deaths));
        EXPECT_EQ(chainSum(t), 1);
    }
}

TEST(HashTable, ClearWithCallbackHandsOverEveryNode) {
    int deaths = 0;
    Table t(true, 5);
    for (int i = 0; i < 9; ++i) t.put({std::to_string(i), static_cast<std::uint32_t>(i % 3)}, new Tracked(&deaths));
    std::vector<std::string> seen;
    t.clearWithCallback([&](Key* k, Tracked* v) {
        seen.push_back(k->text);
        delete v;
    });
    EXPECT_EQ(seen.size(), 9u);
    EXPECT_EQ(deaths, 9);  // the table itself deleted nothing
    EXPECT_EQ(t.members(), 0);
    EXPECT_EQ(chainSum(t), 0);
}

TEST(HashTable, OwningTableOfTablesDeletesInnerTables) {
    int deaths = 0;
    {
        hashTable<std::string, Table> outer(true, 1);
        auto* owning = new Table(true, 1);
        owning->put({"i", 1}, new Tracked(&deaths));
        auto* borrowing = new Table(false, 1);
        Tracked* borrowed = new Tracked(&deaths);
        borrowing->put({"j", 1}, borrowed);
        outer.put("owning", owning);
        outer.put("borrowing", borrowing);
        EXPECT_EQ(outer.find("owning"), owning);
        outer.clear(outer.ownsValues);
        EXPECT_EQ(deaths, 1);  // the inner tables cleared with their own flags
        delete borrowed;
    }
    EXPECT_EQ(deaths, 2);
}

}  // namespace
