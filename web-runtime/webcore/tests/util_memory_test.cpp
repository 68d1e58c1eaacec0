/*
 * Makes the xmalloc family fail on purpose and checks that the xmemfailure hook is told the
 * operation and size, and that the allocation is tried again whenever the hook returns. The hook
 * installed here records its arguments and breaks the retry loop by throwing. Because xmemfailure
 * is global, the fixture saves it and puts it back after each test; the death test installs no
 * hook and so meets the default one.
 */
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "webcore/dvw_memory.h"

namespace {

// Sizes no allocator can satisfy.
constexpr size_t kHuge = SIZE_MAX / 2;

struct HookCall {
    std::string op;
    size_t size;
};
HookCall g_last;
int g_calls = 0;

// Gives up after the third failure by throwing, so the test regains control.
void counting_hook(const char* op, size_t size) {
    g_last = {op, size};
    // Calls 1 and 2 return, so the allocator tries again; call 3 throws the int that EXPECT_THROW
    // waits for.
    if (++g_calls == 3) throw g_calls;
}

class UtilMemory : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = xmemfailure;
        g_calls = 0;
    }
    void TearDown() override { xmemfailure = saved_; }
    xmemfailure_fn_t saved_;
};

TEST_F(UtilMemory, HookIsCalledAndAllocationRetriedUntilItGivesUp) {
    xmemfailure = counting_hook;
    struct Case {
        const char* op;
        // For xcalloc(kHuge, 4) this is the first argument alone, not the product, which would not
        // fit in size_t.
        size_t reported;
        void* (*call)();
    } cases[] = {
        {"malloc", kHuge, [] { return xmalloc(kHuge); }},
        {"calloc", kHuge, [] { return xcalloc(kHuge, 4); }},
        {"remalloc", kHuge, [] { return xrealloc(nullptr, kHuge); }},
    };
    for (const auto& c : cases) {
        g_calls = 0;
        EXPECT_THROW(c.call(), int) << c.op;
        EXPECT_EQ(g_calls, 3) << c.op;  // retried after each hook call
        EXPECT_EQ(g_last.op, c.op);
        EXPECT_EQ(g_last.size, c.reported);
    }
}

TEST_F(UtilMemory, ZeroSizeAndNormalAllocations) {
    xmemfailure = counting_hook;
    EXPECT_EQ(xmalloc(0), nullptr);
    EXPECT_EQ(g_calls, 0);

    char* copy = xstrdup("text");
    EXPECT_STREQ(copy, "text");
    copy = static_cast<char*>(xrealloc(copy, 100));
    EXPECT_STREQ(copy, "text");
    free(copy);
    auto* zeros = static_cast<unsigned char*>(xcalloc(16, 4));
    for (int i = 0; i < 64; ++i) EXPECT_EQ(zeros[i], 0);
    free(zeros);
    EXPECT_EQ(g_calls, 0);
}

TEST(UtilMemoryDeath, DefaultHookExplainsAndAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(xmalloc(kHuge), "^Not enough system memory is available for allocation\\.$");
}

}  // namespace
