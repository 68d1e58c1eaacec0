/*
 * Checks the static allocator calls and the new and delete of allocator-aware objects, on the C
 * heap when the allocator is null and on CountingAllocator otherwise. The counters show whether a
 * call really reached the allocator, and refuse makes the next requests fail. Each test has its
 * own allocator, so its counts start at zero.
 */
#include <gtest/gtest.h>
#include <string.h>

#include "counting_allocator.h"

namespace {

TEST(AllocatorInterface, NullAllocatorIsTheCHeap) {
    void* block = ZKNAllocator::allocate(nullptr, 64);
    ASSERT_NE(block, nullptr);
    block = ZKNAllocator::reallocate(nullptr, block, 0, 128);
    ASSERT_NE(block, nullptr);
    ZKNAllocator::deallocate(nullptr, block);
    void* copy = zkn_allocator_alloc(nullptr, 4);
    zkn_allocator_free(nullptr, copy);
}

TEST(AllocatorInterface, ReallocateNeverShrinksAndReleasesOnZero) {
    CountingAllocator a;
    void* block = ZKNAllocator::allocate(&a, 100);
    // Going from 100 to 50 bytes hands back the same block, and the count stays at 1.
    EXPECT_EQ(ZKNAllocator::reallocate(&a, block, 100, 50), block);
    EXPECT_EQ(a.allocations, 1);
    EXPECT_EQ(ZKNAllocator::reallocate(&a, block, 100, 0), nullptr);
    EXPECT_EQ(a.deallocations, 1);
    void* zero = ZKNAllocator::reallocate(&a, nullptr, 0, 0);  // do_allocate(0)
    EXPECT_EQ(a.allocations, 2);
    a.do_deallocate(zero);
}

TEST(AllocatorInterface, FailedGrowthKeepsTheOldBlock) {
    CountingAllocator a;
    auto* block = static_cast<char*>(ZKNAllocator::allocate(&a, 100));
    memset(block, 'x', 100);
    // Refuses one request only: the first growth fails, and the same growth tried again below
    // succeeds.
    a.refuse = 1;
    EXPECT_EQ(ZKNAllocator::reallocate(&a, block, 100, 200), nullptr);
    EXPECT_EQ(a.deallocations, 0);
    EXPECT_EQ(block[99], 'x');
    auto* grown = static_cast<char*>(ZKNAllocator::reallocate(&a, block, 100, 200));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(memcmp(grown, std::string(100, 'x').data(), 100), 0);
    EXPECT_EQ(a.deallocations, 1);
    ZKNAllocator::deallocate(&a, grown);
}

TEST(AllocatorInterface, DuplicateOfNothing) {
    CountingAllocator a;
    EXPECT_EQ(ZKNAllocator::duplicate(&a, "abc", 0), nullptr);
    EXPECT_EQ(a.allocations, 0);
    // With a null allocator the zero size does reach malloc, which may return null or a pointer,
    // so the result is freed but not checked.
    void* heap = ZKNAllocator::duplicate(nullptr, "abc", 0);  // malloc(0)
    free(heap);
    // Four bytes take in the terminator, which the string comparison needs.
    void* copy = ZKNAllocator::duplicate(&a, "abc", 4);
    EXPECT_STREQ(static_cast<char*>(copy), "abc");
    ZKNAllocator::deallocate(&a, copy);
}

// The virtual destructor lets a delete through Base run the destructor of Derived.
struct Base : ZKNAllocated {
    virtual ~Base() = default;
};
struct Derived : Base {
    // The counter lives outside the object so that it can be read after the delete.
    explicit Derived(int* destroyed) : destroyed_(destroyed) {}
    ~Derived() override { ++*destroyed_; }
    int* destroyed_;
    char payload[40] = {};
};

TEST(AllocatorInterface, ObjectsReturnToTheirAllocator) {
    CountingAllocator a;
    int destroyed = 0;
    Base* object = new (&a) Derived(&destroyed);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(ZKNAllocated::allocatorOf(object), &a);
    // The delete names no allocator, so the block has to find its way back through what was
    // recorded at allocation.
    delete object;  // only the base pointer is known here
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(a.deallocations, 1);

    Base* heap_object = new (nullptr) Derived(&destroyed);
    EXPECT_EQ(ZKNAllocated::allocatorOf(heap_object), nullptr);
    delete heap_object;
    EXPECT_EQ(destroyed, 2);

    a.refuse = 1;
    EXPECT_EQ(new (&a) Derived(&destroyed), nullptr);
}

}  // namespace
