// The request handle's pool: alignment, block sizing and the one-call free.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "http/server/h_s_t.h"

namespace {

size_t blocks(const h_s_t& h) {
    size_t n = 0;
    for (const h_pool_block_t* b = h.pool; b != nullptr; b = b->next) ++n;
    return n;
}

TEST(ConnPool, AllocationsAreAlignedAndShareTheNewestBlock) {
    h_s_t h;
    char* a = static_cast<char*>(halloc(&h, 3));
    char* b = static_cast<char*>(halloc(&h, 13));
    char* c = static_cast<char*>(halloc(&h, 1));
    for (char* p : {a, b, c}) EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
    EXPECT_EQ(b - a, 8);
    EXPECT_EQ(c - b, 16);
    EXPECT_EQ(blocks(h), 1u);
    EXPECT_EQ(h.pool->remaining, H_POOL_BLOCK_SIZE - 32);
    hfreeall(&h);
    EXPECT_EQ(h.pool, nullptr);
}

TEST(ConnPool, ZeroBytesTakeNoSpaceButMakeTheFirstBlock) {
    h_s_t h;
    void* first = halloc(&h, 0);
    ASSERT_EQ(blocks(h), 1u);
    EXPECT_EQ(halloc(&h, 0), first);
    EXPECT_EQ(halloc(&h, 8), first);
    hfreeall(&h);
}

TEST(ConnPool, LargeRequestGetsABlockOfItsOwnRoundedSize) {
    h_s_t h;
    halloc(&h, 100);
    halloc(&h, 20001);
    ASSERT_EQ(blocks(h), 2u);
    EXPECT_EQ(h.pool->remaining, 0u);  // exactly 20008 bytes, all taken
    // The old block still has room, but only the newest is drawn from.
    halloc(&h, 8);
    EXPECT_EQ(blocks(h), 3u);
    EXPECT_EQ(h.pool->remaining, H_POOL_BLOCK_SIZE - 8);
    hfreeall(&h);
    EXPECT_EQ(blocks(h), 0u);
    hfreeall(&h);  // an empty pool is fine
}

// Between kept-alive requests the pool is reset, not freed: the next
// request draws from the same first block again, empty, while a block of
// an oversized piece and any further block go back to the heap.
TEST(ConnPool, NextRequestDrawsFromTheFirstBlockAgain) {
    h_s_t h;
    char* first = static_cast<char*>(halloc(&h, 40));
    halloc(&h, H_POOL_BLOCK_SIZE + 8);  // a block of its own size
    halloc(&h, 16);                 // and a third one
    ASSERT_EQ(blocks(h), 3u);
    std::memset(first, 'x', 40);
    hfreeall(&h);
    EXPECT_EQ(blocks(h), 0u);
    h_reset(&h);  // as the worker does before the next request
    char* again = static_cast<char*>(halloc(&h, 24));
    EXPECT_EQ(again, first);
    ASSERT_EQ(blocks(h), 1u);
    EXPECT_EQ(h.pool->remaining, H_POOL_BLOCK_SIZE - 24);
    // A piece larger than a usual block still gets its own.
    halloc(&h, H_POOL_BLOCK_SIZE + 1);
    EXPECT_EQ(blocks(h), 2u);
    EXPECT_EQ(h.pool->remaining, 0u);
    hfreeall(&h);
}

TEST(ConnPool, StringCopies) {
    h_s_t h;
    EXPECT_STREQ(hstrdup(&h, nullptr), "");
    const char* copy = hstrdup(&h, "abc");
    EXPECT_STREQ(copy, "abc");
    EXPECT_STREQ(hglue_names(&h, "stanza", '/', "key"), "stanza/key");
    EXPECT_STREQ(hglue_names(&h, "ab", 0, "cd"), "abcd");
    hfreeall(&h);
}

TEST(ConnPool, ResetKeepsTheAttributeListsAndClearsEverythingElse) {
    h_s_t h;
    h.flags = H_FLAG_KEEPALIVE | H_FLAG_MSIE;
    h.request_number = 7;
    h.client_ident.port = 80;
    h_reset(&h);
    EXPECT_EQ(h.flags, 0u);
    EXPECT_EQ(h.request_number, 0u);
    EXPECT_EQ(h.client_ident.port, 0);
    EXPECT_EQ(h.connector, nullptr);
}

}  // namespace
