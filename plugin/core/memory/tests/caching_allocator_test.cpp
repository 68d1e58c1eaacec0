/*
 * Covers one caching allocator, the pool that parks such allocators for reuse, and the debug
 * settings that turn memory type names into allocator flags. An allocator counts as empty when its
 * free count equals its total. The last test changes the shared ZKNMemDebug::instance and clears
 * it again before it ends.
 */
#include <gtest/gtest.h>

#include <string.h>

#include "pic_msgs.h"
#include "zkn/zkn_caching_allocator.h"
#include "zkn/zkn_strings.h"

namespace {

TEST(ZKNCachingAllocator, ServesStringsAndGivesEverythingBack) {
    ZKNCachingAllocator a;
    ASSERT_EQ(a.initialize(zkn_mt_proxy_request, 0, "req", 4, 64), 0u);
    {
        std::string big(1000, 'x');
        ZKNString s(big.data(), 1000, &a);
        EXPECT_EQ(zkn_alloc_owner(s.getData()), a.pool());
        // Only 10 bytes are asked for, yet all 1000 are compared, since duplicating a block of the
        // pool ignores the length.
        void* copy = ZKNAllocator::duplicate(&a, s.getData(), 10);
        EXPECT_EQ(memcmp(copy, big.data(), 1000), 0) << "a copy of the whole pool block";
    }
    // The string is gone by now, but the copy was never freed; the collection has to take it back.
    a.garbageCollect();
    EXPECT_EQ(zkn_allocator_free_count(a.pool()), zkn_allocator_total(a.pool()));
}

TEST(ZKNCachingAllocatorPool, NewestParkedAllocatorIsReused) {
    ZKNCachingAllocatorPool pool;
    ASSERT_EQ(pool.initialize(zkn_mt_proxy_request, 2, 4, 128, 0), 0u);
    EXPECT_EQ(pool.parked(), 2);
    ZKNCachingAllocator* first = pool.getAllocator();
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(zkn_allocator_name(first->pool()), "3") << "the first pool allocators are named 2 and 3";
    // These blocks are left out on purpose: returning the allocator must empty it.
    for (int i = 0; i < 20; ++i) ZKNAllocator::allocate(first, 100);
    pool.returnAllocator(first);
    EXPECT_EQ(zkn_allocator_free_count(first->pool()), zkn_allocator_total(first->pool()));
    EXPECT_EQ(pool.getAllocator(), first);
    ZKNCachingAllocator* second = pool.getAllocator();
    // Both allocators made at initialization are out by now, so this call makes a third, which the
    // pool also keeps once it is returned.
    ZKNCachingAllocator* fresh = pool.getAllocator();
    ASSERT_NE(fresh, nullptr);
    EXPECT_STREQ(zkn_allocator_name(fresh->pool()), "4");
    pool.returnAllocator(first);
    pool.returnAllocator(second);
    pool.returnAllocator(fresh);
    EXPECT_EQ(pool.parked(), 3);
}

TEST(ZKNMemDebug, MostSpecificNameDecides) {
    ZKNList<ZKNString> on(nullptr, true), off(nullptr, true);
    on.append(new (nullptr) ZKNString("proxy", -1));
    off.append(new (nullptr) ZKNString("proxy.module.mgr", -1));
    on.append(new (nullptr) ZKNString("proxy.module.mgr.session", -1));
    ZKNMemDebug::instance.configure(on, off, true, 0);
    // The longest matching name wins: guard pages are on for proxy, off below proxy.module.mgr and
    // on again for its session. The plugin type matches no entry and gets statistics only.
    struct Case {
        uint32_t type;
        uint32_t flags;
    } cases[] = {
        {zkn_mt_proxy_request, ZKN_ALLOC_GUARD_PAGES | ZKN_ALLOC_STATS},
        {zkn_mt_proxy_module_mgr_string_session_key, ZKN_ALLOC_STATS},
        {zkn_mt_proxy_module_mgr_session, ZKN_ALLOC_GUARD_PAGES | ZKN_ALLOC_STATS},
        {zkn_mt_plugin_urc, ZKN_ALLOC_STATS},
        {0x35f0ffff, ZKN_ALLOC_STATS},  // no text: statistics only
    };
    for (const auto& c : cases) EXPECT_EQ(ZKNMemDebug::instance.flags(c.type), c.flags) << std::hex << c.type;
    ZKNCachingAllocator a;
    // Initialized after configure, so the new allocator picks up the guard pages for its type.
    ASSERT_EQ(a.initialize(zkn_mt_proxy_request, 0, nullptr, 1, 32), 0u);
    EXPECT_NE(zkn_allocator_flags(a.pool()) & ZKN_ALLOC_GUARD_PAGES, 0u);
    ZKNMemDebug::instance.clear();
    EXPECT_EQ(ZKNMemDebug::instance.flags(zkn_mt_proxy_request), 0u);
}

}  // namespace
