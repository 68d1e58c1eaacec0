/*
 * Checks the list, set, hash table and multi hash table templates for order, lookup, ownership and
 * behaviour when memory runs out. Ownership is seen in two ways: Tracked counts living elements,
 * and CountingAllocator counts allocations against deallocations. Those totals are compared after
 * an inner scope has closed, so the container's destructor is part of what is tested. Setting
 * refuse to 1 makes an allocation fail, to show that a container reports this and stays usable for
 * lookups or counts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "../../memory/tests/counting_allocator.h"
#include "zkn/zkn_hash_table.h"
#include "zkn/zkn_list.h"
#include "zkn/zkn_multi_hash_table.h"
#include "zkn/zkn_strings.h"

namespace {

// The count lives outside the object, so it can still be read after a container has deleted the
// element.
struct Tracked : ZKNAllocated {
    explicit Tracked(int* alive) : alive_(alive) { ++*alive_; }
    ~Tracked() { --*alive_; }
    int* alive_;
};

TEST(ZKNList, HeadTailAndOwnership) {
    CountingAllocator a;
    int alive = 0;
    {
        // true makes the list the owner of its elements. The nodes come from a, while the elements
        // are made with a null allocator and so don't show in its counts.
        ZKNList<Tracked> owning(&a, true);
        Tracked* t = new (nullptr) Tracked(&alive);
        ASSERT_TRUE(owning.append(t));
        EXPECT_EQ(owning.getHead(), owning.getTail());
        owning.remove(owning.getHead());
        EXPECT_EQ(owning.getHead(), nullptr);
        EXPECT_EQ(owning.getTail(), nullptr);
        EXPECT_EQ(alive, 0) << "an owning list deletes the element";
        // These two are left in the list on purpose, for its destructor to delete.
        owning.append(new (nullptr) Tracked(&alive));
        owning.append(new (nullptr) Tracked(&alive));
    }
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(a.allocations, a.deallocations) << "nodes are freed through their allocator";

    // A local object: a list that deleted it would break the program, and the count of 1 below
    // shows that clear left it alone.
    Tracked kept(&alive);
    {
        ZKNList<Tracked> borrowing(nullptr, false);
        borrowing.append(&kept);
        borrowing.clear();
    }
    EXPECT_EQ(alive, 1);
    ZKNList<Tracked> failing(&a, false);
    // The node can't be allocated, so append must say so and leave the count at 0.
    a.refuse = 1;
    EXPECT_FALSE(failing.append(&kept));
    EXPECT_EQ(failing.getCount(), 0);
}

TEST(ZKNList, IteratorWalksInOrder) {
    ZKNList<ZKNString> list(nullptr, true);
    for (const char* t : {"a", "b", "c"}) list.append(new (nullptr) ZKNString(t, -1));
    std::string seen;
    // Text and index are joined, so a wrong order and a wrong index both show in the one
    // comparison.
    for (auto it = list.begin(); it.valid(); it.next()) {
        seen += it.element()->getData();
        seen += std::to_string(it.index());
    }
    EXPECT_EQ(seen, "a0b1c2");
    ZKNSearchableList<ZKNString, ZKNStringRef> searchable(nullptr, true);
    searchable.append(new (nullptr) ZKNString("x", -1));
    searchable.append(new (nullptr) ZKNString("y", -1));
    // The search key is a ZKNStringRef while the elements are ZKNString, so the lookup needs no
    // element built for it.
    EXPECT_STREQ(searchable.find(ZKNStringRef("y"))->getData(), "y");
    EXPECT_EQ(searchable.find(ZKNStringRef("z")), nullptr);
}

TEST(ZKNSet, DuplicatesAreRefusedAndDeleted) {
    ZKNSet<ZKNString> set(nullptr, true, true);
    EXPECT_TRUE(set.add(new (nullptr) ZKNString("one", -1)));
    EXPECT_FALSE(set.add(new (nullptr) ZKNString("one", -1)));  // deleted by the set
    EXPECT_EQ(set.getCount(), 1);
    EXPECT_TRUE(set.add(new (nullptr) ZKNString("two", -1)));
    EXPECT_EQ(set.getExtra(), nullptr);
}

// The fold applied before the modulo depends on the table size; one hash is tried with four sizes.
// Its bytes 1, 2, 3 and 4 are all different, so a wrong shift changes the result.
TEST(ZKNHashTable, BucketReduction) {
    uint32_t h = 0x01020304;
    // As 256 % 17 is 1, the hash leaves the sum of its bytes, 1 + 2 + 3 + 4 = 10.
    EXPECT_EQ(zkn_hash_reduce(h, 17), h % 17) << "1 xor 2 xor 3 folds to 0";
    // The upper half is folded onto the lower: 0x0304 ^ 0x0102 = 0x0206, so the hash becomes
    // 0x01020206, or 16908806, and the bucket is 806.
    EXPECT_EQ(zkn_hash_reduce(h, 1000), (h ^ 0x0102) % 1000);
    // The top byte shifted by 4 is 0x10, which turns the low part 0x0304 into 0x0314, and that is
    // the bucket.
    EXPECT_EQ(zkn_hash_reduce(h, 0x20000), (h ^ (0x01u << 4)) % 0x20000);
    // Nothing is folded in, and as the hash is below the size, it is the bucket itself.
    EXPECT_EQ(zkn_hash_reduce(h, 0x2000000), h % 0x2000000);
}

TEST(ZKNHashTable, LaterEqualKeysWinAndOwnedEntriesGo) {
    CountingAllocator a;
    {
        ZKNHashTable<ZKNString, ZKNString> table(&a, 17, true);
        table.add(new (&a) ZKNString("k", -1, &a), new (&a) ZKNString("first", -1, &a));
        table.add(new (&a) ZKNString("k", -1, &a), new (&a) ZKNString("second", -1, &a));
        // Equal keys are both kept. The later one hides the earlier until remove takes it away.
        EXPECT_EQ(table.getCount(), 2);
        EXPECT_STREQ(table.find(ZKNStringRef("k"))->getData(), "second");
        EXPECT_EQ(table.find(ZKNStringRef("K")), nullptr);
        EXPECT_TRUE(table.remove(ZKNStringRef("k")));
        EXPECT_STREQ(table.find(ZKNStringRef("k"))->getData(), "first");
        // The buckets go along with the entries, so the table has no place for the key added next
        // and must refuse it.
        table.delEntries();
        EXPECT_EQ(table.getBucketCount(), 0u);
        ZKNString* refused = new (&a) ZKNString("x", -1, &a);
        EXPECT_EQ(table.add(refused, nullptr), ZKN_STATUS_NO_MEMORY);
        delete refused;  // a refused key stays the caller's
    }
    EXPECT_EQ(a.allocations, a.deallocations);
}

TEST(ZKNHashTable, IntegerKeysAndNoBuckets) {
    // The lock isn't taken by add or find themselves; the caller holds it around them, for writing
    // or for reading.
    ZKNProtectedHashTable<ZKNHashKeyT<unsigned int>, unsigned int> counters(nullptr, 10, true);
    counters.writeLock();
    counters.add(new ZKNHashKeyT<unsigned int>(7), new unsigned int(70));
    counters.unlock();
    counters.readLock();
    EXPECT_EQ(*counters.find(ZKNHashKeyT<unsigned int>(7)), 70u);
    EXPECT_EQ(counters.find(ZKNHashKeyT<unsigned int>(8)), nullptr);
    counters.unlock();
    CountingAllocator a;
    // Set before the table is built, so its buckets can't be allocated. add must then report it
    // and find must give nullptr.
    a.refuse = 1;
    ZKNHashTable<ZKNHashKeyT<unsigned int>, int> bare(&a, 10);
    ZKNHashKeyT<unsigned int> key(1);
    int value = 0;
    EXPECT_EQ(bare.add(&key, &value), ZKN_STATUS_NO_MEMORY);
    EXPECT_EQ(bare.find(key), nullptr);
}

// Keys are equal whatever their case, and the values of one key come back in the order added.
// "Host" stands between them to show that the walk passes over other keys.
TEST(ZKNMultiHashTable, CaseInsensitiveHeaderNamesInOrder) {
    CountingAllocator a;
    ZKNMultiHashTable<ZKNCaseStringRef, ZKNStringRef, 17> headers(&a);
    headers.add(ZKNCaseStringRef("Accept"), ZKNStringRef("one"));
    headers.add(ZKNCaseStringRef("ACCEPT"), ZKNStringRef("two"));
    headers.add(ZKNCaseStringRef("Host"), ZKNStringRef("h"));
    headers.add(ZKNCaseStringRef("accept"), ZKNStringRef("three"));
    for (const char* form : {"accept", "Accept", "aCCEPT"}) {
        ZKNCaseStringRef key(form);
        ZKNStringRef value;
        std::string seen;
        for (unsigned long st = headers.findFirst(key, value); st == 0; st = headers.findNext(value))
            seen += std::string(value.getData(), value.getLen()) + ",";
        EXPECT_EQ(seen, "one,two,three,") << form;
    }
    ZKNStringRef value;
    EXPECT_EQ(headers.findFirst(ZKNCaseStringRef("Cookie"), value), ZKN_STATUS_NO_DATA);
    // allocations is a running total that freeing doesn't lower, so an equal number later means
    // that nothing new was allocated.
    int used = a.allocations;
    headers.clear();
    EXPECT_EQ(headers.findFirst(ZKNCaseStringRef("Accept"), value), ZKN_STATUS_NO_DATA);
    headers.add(ZKNCaseStringRef("Accept"), ZKNStringRef("1"));
    headers.add(ZKNCaseStringRef("Accept"), ZKNStringRef("2"));
    headers.add(ZKNCaseStringRef("Accept"), ZKNStringRef("3"));
    EXPECT_EQ(a.allocations, used) << "freed nodes are reused";
    EXPECT_EQ(headers.getCount(), 3);
}

// With one bucket, both keys must share it. The first entry fits in the table itself, and the
// second needs the one allocation.
TEST(ZKNMultiHashTable, OneEntryPerBucketAllocatesNothing) {
    CountingAllocator a;
    ZKNMultiHashTable<ZKNStringRef, ZKNString, 1> args(&a);
    args.add(ZKNStringRef("a"), ZKNStringRef("1"));
    EXPECT_EQ(a.allocations, 0);
    args.add(ZKNStringRef("b"), ZKNStringRef("2"));
    EXPECT_EQ(a.allocations, 1);
    std::string walk;
    args.forEach([&](const ZKNStringRef& k, const ZKNString& v) {
        walk += std::string(k.getData(), k.getLen()) + "=" + v.getData() + ";";
    });
    EXPECT_EQ(walk, "a=1;b=2;");
}


// Buckets are made as they are first added to: whichever buckets a table
// happens to have made, looking up, walking, emptying and filling again
// behave as if every bucket were there.
TEST(ZKNMultiHashTable, BucketsMadeOnFirstUseLookAsIfAllWereThere) {
    CountingAllocator a;
    ZKNMultiHashTable<ZKNCaseStringRef, ZKNStringRef, 17> headers(&a);
    ZKNStringRef value;
    // Lookups, findNext and clear are called before anything has been added, when no bucket has
    // been made.
    EXPECT_EQ(headers.findFirst(ZKNCaseStringRef("Host"), value), ZKN_STATUS_NO_DATA);
    EXPECT_EQ(headers.find(ZKNCaseStringRef("Host")), nullptr);
    EXPECT_EQ(headers.findNext(value), ZKN_STATUS_NO_DATA);
    EXPECT_EQ(headers.getCount(), 0);
    headers.clear();

    // "host" and "cookie" appear twice, to test repeated keys among others.
    const char* const names[] = {"user-agent", "host", "cookie", "accept", "x-forwarded-for", "accept-language",
                                 "connection", "host", "referer", "authorization", "via", "cookie"};
    // The second round fills a table that has been used and cleared, and must give the same walk
    // as the first.
    for (int round = 0; round < 2; ++round) {
        for (size_t i = 0; i < std::size(names); ++i)
            ASSERT_EQ(headers.add(ZKNCaseStringRef(names[i]), ZKNStringRef(names[i])), 0u);
        // The walk goes bucket by bucket, and within one in the order added.
        std::vector<std::pair<unsigned, size_t>> expected;
        // Pairs a name's bucket with its place in the list. 17 must match the table's size above.
        for (size_t i = 0; i < std::size(names); ++i)
            expected.emplace_back(ZKNCaseStringRef(names[i]).hash() % 17, i);
        // Just the buckets are compared, and a stable sort leaves names of one bucket in the order
        // they were added.
        std::stable_sort(expected.begin(), expected.end(),
                         [](const auto& x, const auto& y) { return x.first < y.first; });
        std::string want, walk;
        for (const auto& e : expected) want += std::string(names[e.second]) + ";";
        headers.forEach([&](const ZKNCaseStringRef& k, const ZKNStringRef&) {
            walk += std::string(k.getData(), k.getLen()) + ";";
        });
        EXPECT_EQ(walk, want) << "round " << round;
        EXPECT_EQ(headers.getCount(), static_cast<int>(std::size(names)));
        int hosts = 0;
        // Looked up in capitals, so the count of 2 also shows that case is ignored.
        for (unsigned long st = headers.findFirst(ZKNCaseStringRef("HOST"), value); st == 0;
             st = headers.findNext(value))
            ++hosts;
        EXPECT_EQ(hosts, 2);
        EXPECT_EQ(headers.find(ZKNCaseStringRef("pragma")), nullptr);
        headers.clear();
        EXPECT_EQ(headers.getCount(), 0);
        EXPECT_EQ(headers.findFirst(ZKNCaseStringRef("cookie"), value), ZKN_STATUS_NO_DATA);
    }
}

}  // namespace
