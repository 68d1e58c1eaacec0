/*
 * Tests the C pool allocator with fixed and variable blocks: growth, naming, resizing, guard bytes
 * and pages, statistics and the checker thread. Most tests build an allocator with make and end
 * with drop, which collects blocks still out before deleting, so a test need not free everything
 * it takes. Misuse that must end in SIGSEGV runs as death tests in a child process, which leaves
 * the test program itself alive.
 */
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "kv/kv_svc.h"
#include "pic_msgs.h"
#include "zkn/zkn_pool_allocator.h"

namespace {

// The status starts at 1, so the check for 0 also proves that the call wrote it. The text of the
// message code passed here appears with the name in the allocator's reports, as in "Memory could
// not be allocated..test".
zkn_allocator_t* make(uint32_t flags, uint64_t block_size, uint32_t count,
                      const char* name = "test") {
    zkn_allocator_t* a = nullptr;
    unsigned long st = 1;
    zkn_allocator_new(flags, DVZIC0012E, name, block_size, count, &a, &st);
    EXPECT_EQ(st, 0u);
    return a;
}

// The collection comes first because an allocator made with ZKN_ALLOC_NO_DELETE_OUTSTANDING
// refuses deletion while blocks are out.
void drop(zkn_allocator_t* a) {
    unsigned long st = 1;
    zkn_allocator_gc(a);
    zkn_allocator_delete(a, &st);
    EXPECT_EQ(st, 0u);
}

TEST(PoolAllocator, FixedWithoutGrowthRunsDryAndRecovers) {
    zkn_allocator_t* a = make(0, 32, 2);
    void* b1 = zkn_alloc(a);
    void* b2 = zkn_alloc(a);
    ASSERT_NE(b1, nullptr);
    ASSERT_NE(b2, nullptr);
    // Without ZKN_ALLOC_GROW the count of 2 is a hard limit, so the third request gets null.
    EXPECT_EQ(zkn_alloc(a), nullptr);
    zkn_free(b1);
    void* b3 = zkn_alloc(a);
    EXPECT_EQ(b3, b1) << "the most recently freed block is reused first";
    EXPECT_EQ(zkn_alloc_owner(b3), a);
    drop(a);
}

TEST(PoolAllocator, GrowsByTheStep) {
    zkn_allocator_t* a = make(ZKN_ALLOC_GROW, 16, 2);
    zkn_alloc(a);
    zkn_alloc(a);
    EXPECT_EQ(zkn_allocator_total(a), 2u);
    ASSERT_NE(zkn_alloc(a), nullptr);
    // The third request adds one whole step to the 2 blocks and takes one of the new ones, which
    // leaves the step less one free.
    EXPECT_EQ(zkn_allocator_total(a), 2u + ZKN_ALLOC_GROW_STEP);
    EXPECT_EQ(zkn_allocator_free_count(a), ZKN_ALLOC_GROW_STEP - 1);
    drop(a);
}

TEST(PoolAllocator, DeletionRefusedWhileBlocksAreOut) {
    zkn_allocator_t* a = make(ZKN_ALLOC_NO_DELETE_OUTSTANDING | ZKN_ALLOC_STATS, 16, 3);
    void* block = zkn_alloc(a);
    unsigned long st = 0;
    zkn_allocator_delete(a, &st);
    EXPECT_EQ(st, static_cast<unsigned long>(DVZIC0013E));
    // Still usable after the refusal.
    zkn_free(block);
    // The pointer is not kept; the collection below takes the block back, so all 3 are free and
    // deletion is accepted.
    ASSERT_NE(zkn_alloc(a), nullptr);
    zkn_allocator_gc(a);
    EXPECT_EQ(zkn_allocator_free_count(a), 3u);
    zkn_allocator_delete(a, &st);
    EXPECT_EQ(st, 0u);
}

TEST(PoolAllocator, NamesAreSanitised) {
    // Letters, digits and underscores stay, a space or a dot becomes a hyphen, and the byte E9
    // becomes an x followed by its two hex digits.
    struct Case {
        const char* name;
        const char* stored;
    } cases[] = {{"a b_c.d", "a-b_c-d"}, {"caf\xe9", "cafxE9"}, {"X9", "X9"}};
    for (const auto& c : cases) {
        zkn_allocator_t* a = make(0, 8, 1, c.name);
        EXPECT_STREQ(zkn_allocator_name(a), c.stored);
        drop(a);
    }
    zkn_allocator_t* a = nullptr;
    unsigned long st = 0;
    // A refused creation reports through the status and leaves the allocator pointer null.
    zkn_allocator_new(0, 0, "", 8, 1, &a, &st);
    EXPECT_EQ(st, static_cast<unsigned long>(DVZIC0012E));
    EXPECT_EQ(a, nullptr);
}

TEST(PoolAllocator, VariableBlocksResizeAndKeepTheirBytes) {
    // The same steps run without guards, with guard bytes and with guard pages, since each lays
    // out a block differently; the trace names the flags of a failing round.
    for (uint32_t flags : {0u, ZKN_ALLOC_GUARD_BYTES, ZKN_ALLOC_GUARD_PAGES}) {
        SCOPED_TRACE(flags);
        zkn_allocator_t* a = make(ZKN_ALLOC_VARIABLE | ZKN_ALLOC_GROW | flags, 64, 2);
        auto* block = static_cast<char*>(zkn_alloc_var(a, 10));
        ASSERT_NE(block, nullptr);
        memcpy(block, "0123456789", 10);
        // 5000 bytes are far beyond the configured 64, so the block must outgrow its pool size and
        // still carry over the first 10 bytes.
        block = static_cast<char*>(zkn_realloc_var(block, 5000));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(memcmp(block, "0123456789", 10), 0);
        // Fills the rest, 10 + 4990 = 5000, so that the comparison of the duplicate reads only
        // bytes that were written.
        memset(block + 10, 'z', 4990);
        auto* copy = static_cast<char*>(zkn_alloc_dup(block));
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(memcmp(copy, block, 5000), 0);
        // Resizing to 0 frees the block and returns null, which is why only the copy is freed
        // afterwards.
        EXPECT_EQ(zkn_realloc_var(block, 0), nullptr);
        zkn_free(copy);
        drop(a);
    }
}

// A null allocator puts variable blocks on the heap. Resizing, duplicating and freeing take only
// the block pointer, so the block itself has to carry its size and the fact that it has no owner.
TEST(PoolAllocator, HeapVariableBlocks) {
    auto* block = static_cast<char*>(zkn_alloc_var(nullptr, 4));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(zkn_alloc_owner(block), nullptr);
    memcpy(block, "abc", 4);
    block = static_cast<char*>(zkn_realloc_var(block, 1000));
    EXPECT_STREQ(block, "abc");
    auto* copy = static_cast<char*>(zkn_alloc_dup(block));
    EXPECT_STREQ(copy, "abc");
    zkn_free(copy);
    zkn_free(block);
}

TEST(PoolAllocator, GuardPageReserveServesReallocation) {
    // Two blocks: one plain allocation uses the first and leaves the reserve.
    zkn_allocator_t* a = make(ZKN_ALLOC_VARIABLE | ZKN_ALLOC_GUARD_PAGES, 32, 1);
    // One block was asked for, but variable blocks with guard pages get one more as a reserve.
    EXPECT_EQ(zkn_allocator_total(a), 2u);
    void* block = zkn_alloc_var(a, 32);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(zkn_alloc_var(a, 32), nullptr) << "the reserve is kept";
    // Growing from 32 to 100 bytes needs a second block while the first is still held, and only
    // the reserve is left.
    void* moved = zkn_realloc_var(block, 100);
    EXPECT_NE(moved, nullptr) << "a reallocation may take the reserve";
    zkn_free(moved);
    drop(a);
}

TEST(PoolAllocator, StatisticsFollowTheBlocks) {
    // Two blocks go out, one is freed and one collected, so 2 - 1 - 1 = 0 are outstanding and all
    // 4 are available. The bytes count whole blocks: 2 x 100 = 200.
    zkn_allocator_t* a = make(ZKN_ALLOC_STATS | ZKN_ALLOC_NAMED, 100, 4);
    void* b1 = zkn_alloc(a);
    zkn_alloc(a);
    zkn_free(b1);
    zkn_allocator_gc(a);
    zkn_alloc_stats_t s;
    zkn_allocator_get_stats(a, &s);
    EXPECT_EQ(s.blocks_allocated, 2);
    EXPECT_EQ(s.blocks_freed, 1);
    EXPECT_EQ(s.blocks_gced, 1);
    EXPECT_EQ(s.blocks_outstanding, 0);
    EXPECT_EQ(s.blocks_available, 4);
    EXPECT_EQ(s.bytes_allocated, 200);

    // Must be a writable array, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/zknstatsXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/memory.log";
    unsigned long st = 0;
    // The routing has to be set before the report, which writes to wherever this trace is sent.
    kv_svc_debug_routing(("pic:Memory Types.1:TEXTFILE:" + path).c_str(), &st);
    ASSERT_EQ(st, 0u);
    zkn_allocator_report_stats();
    drop(a);
    // Routes the trace away again before the file is read and its directory removed, so later
    // reports do not go to that path.
    kv_svc_debug_routing("pic:Memory Types.0:DISCARD:", &st);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("Memory could not be allocated..test: blocks gced:        1"),
              std::string::npos)
        << text.str();
    std::filesystem::remove_all(dir);
}

TEST(PoolAllocator, DumpPrintsTwelveLines) {
    zkn_allocator_t* a = make(ZKN_ALLOC_STATS, 8, 1);
    testing::internal::CaptureStdout();
    zkn_allocator_dump_stats(a);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 12);
    // The single block of 8 bytes was never taken, so all 8 are available.
    EXPECT_NE(out.find("bytes available:    8\n"), std::string::npos) << out;
    drop(a);
}

class PoolAllocatorDeath : public ::testing::Test {
protected:
    void SetUp() override {
#if defined(__SANITIZE_THREAD__)
        GTEST_SKIP() << "faults on purpose; ThreadSanitizer stands in the way of the signal";
#endif
        // This style starts the test program afresh for each child instead of carrying on from a
        // fork, which is more dependable when threads may be running.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
};

TEST_F(PoolAllocatorDeath, GuardPagesFaultPastTheDataAndAfterFree) {
    // With 24 bytes of data, index 23 is the last valid one and index 24 must already touch the
    // guard page, so the data has to end right at the page boundary. The volatile pointer keeps
    // the compiler from dropping a read whose value is unused.
    EXPECT_EXIT(
        {
            zkn_allocator_t* a = make(ZKN_ALLOC_GUARD_PAGES, 24, 2);
            auto* block = static_cast<volatile char*>(zkn_alloc(a));
            block[23] = 1;  // the last byte of the data is fine
            (void)block[24];
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    // Here the index is valid; the fault comes from the free, which makes the block's memory
    // inaccessible.
    EXPECT_EXIT(
        {
            zkn_allocator_t* a = make(ZKN_ALLOC_GUARD_PAGES | ZKN_ALLOC_VARIABLE, 24, 2);
            auto* block = static_cast<volatile char*>(zkn_alloc_var(a, 24));
            zkn_free(const_cast<char*>(block));
            (void)block[0];
        },
        ::testing::KilledBySignal(SIGSEGV), "");
}

TEST_F(PoolAllocatorDeath, DoubleAndForeignFreesStopTheProcess) {
    // The second free is caught because ZKN_ALLOC_STATS is on. The pattern is matched against what
    // the child wrote to stderr before it died.
    EXPECT_EXIT(
        {
            zkn_allocator_t* a = make(ZKN_ALLOC_STATS, 16, 2);
            void* block = zkn_alloc(a);
            zkn_free(block);
            zkn_free(block);
        },
        ::testing::KilledBySignal(SIGSEGV),
        "Double free of 0x[0-9a-f]+ for allocator DVZIC0012E   Memory could not be allocated.");
    // The data would start at offset 32, and the owner pointer is read from the 8 bytes before it,
    // at offset 24. The forged owner leads the free to a real allocator, which then finds that the
    // block is not its own. The alignment is needed to store a pointer there.
    EXPECT_EXIT(
        {
            zkn_allocator_t* a = make(ZKN_ALLOC_STATS, 16, 2);
            // A block that claims the allocator but was never one of its own.
            alignas(8) static char fake[64];
            *reinterpret_cast<zkn_allocator_t**>(fake + 24) = a;
            zkn_free(fake + 32);
        },
        ::testing::KilledBySignal(SIGSEGV), "Freeing memory of wrong type 0x[0-9a-f]+ for allocator");
}

TEST_F(PoolAllocatorDeath, DamagedGuardBytesAreFound) {
    // The data takes indexes 0 to 15, so index 16 is the first guard byte. Guard bytes do not stop
    // the write itself; the damage is found when the next allocation checks the pattern.
    EXPECT_EXIT(
        {
            zkn_allocator_t* a = make(ZKN_ALLOC_GUARD_BYTES, 16, 2);
            auto* block = static_cast<char*>(zkn_alloc(a));
            block[16] = 0;  // overruns into the pattern
            zkn_alloc(a);
        },
        ::testing::KilledBySignal(SIGSEGV), "");
}

TEST(PoolAllocator, WithoutDebugFlagsADoubleFreeGoesUnnoticed) {
    zkn_allocator_t* a = make(0, 16, 2);
    void* block = zkn_alloc(a);
    zkn_free(block);
    // The block was already given back, so the collection finds nothing out and the deletion
    // reports 0.
    zkn_allocator_gc(a);
    unsigned long st = 0;
    zkn_allocator_delete(a, &st);
    EXPECT_EQ(st, 0u);
}

TEST(PoolAllocator, CheckerThreadStopsOnDelete) {
    zkn_allocator_t* a = make(ZKN_ALLOC_CHECKER | ZKN_ALLOC_NO_LOCK, 16, 2);
    // Asking for the checker overrides the caller's flags: its thread looks at blocks while others
    // use them, so locking stays on, and it needs the guard bytes to have something to check.
    EXPECT_EQ(zkn_allocator_flags(a) & ZKN_ALLOC_NO_LOCK, 0u);
    EXPECT_NE(zkn_allocator_flags(a) & ZKN_ALLOC_GUARD_BYTES, 0u);
    void* block = zkn_alloc(a);
    zkn_alloc_set_guard_checker_period(a, 0, 1000000);
    usleep(20000);  // a few rounds of checking a healthy block
    zkn_free(block);
    // The checker is still active here, so deletion has to end its thread before the allocator
    // goes away.
    drop(a);
}

}  // namespace
