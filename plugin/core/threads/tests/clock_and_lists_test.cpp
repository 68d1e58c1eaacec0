/*
 * Exercises the cached clock, the expiring list, the epoch version's text form and the object and
 * server name helpers. The first list test counts live objects through a shared integer, which
 * shows when the list deletes what it holds. It also calls the cleaning rounds directly, so expiry
 * does not depend on waiting.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "zkn/zkn_epoch_version.h"
#include "zkn/zkn_expiring_list.h"
#include "zkn/zkn_object_names.h"
#include "zkn/zkn_strings.h"
#include "zkn/zkn_thread_time.h"

namespace {

struct Counted {
    explicit Counted(int* alive) : alive_(alive) { ++*alive_; }
    ~Counted() { --*alive_; }
    int* alive_;
};

TEST(ZKNTime, CachedClockFollowsTheSystemClock) {
    ZKNTime clock(1);
    time_t first = clock.time();
    EXPECT_LE(first, ZKNTime::now());
    EXPECT_GE(first + 2, ZKNTime::now());
}  // the destructor stops the clock thread at once

TEST(ZKNExpiringList, NewestIsReusedAndOldestExpires) {
    int alive = 0;
    {
        ZKNExpiringList<Counted> list(true, nullptr);
        ASSERT_EQ(list.initialize(0, 1), 0u);  // no cleaner: rounds run by hand
        list.lock();
        auto* old_entry = new (nullptr) ZKNExpiringListEntry<Counted>(new Counted(&alive), true);
        auto* new_entry = new (nullptr) ZKNExpiringListEntry<Counted>(new Counted(&alive), true);
        list.add(old_entry);
        list.add(new_entry);
        EXPECT_EQ(list.remove(), new_entry) << "reuse takes the newest";
        list.add(new_entry);
        // Moving the time stamp back makes the entry overdue without a sleep; this is done under
        // the list's lock.
        old_entry->m_added -= 100;  // rested long
        list.unlock();
        list.cleanExpired();
        EXPECT_EQ(list.entries(), 1);
        EXPECT_EQ(alive, 1) << "the expired entry deleted its object";
        list.cleanExpired();
        EXPECT_EQ(list.entries(), 1) << "the minimum stays";
    }
    // The entry kept as the minimum goes with the list at the end of the inner block.
    EXPECT_EQ(alive, 0);
}

TEST(ZKNExpiringList, CleanerThreadStopsWithTheList) {
    ZKNExpiringList<Counted> list(true, nullptr);
    ASSERT_EQ(list.initialize(3600, 0), 0u);
}

TEST(ZKNEpochVersion, TextForm) {
    unsigned char bytes[20];
    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<unsigned char>(i + 1);
    int32_t counter = 42;
    memcpy(bytes + 16, &counter, 4);
    ZKNEpochVersion v;
    v.set(bytes);
    ZKNString text;
    ASSERT_EQ(v.get(text), 0u);
    // Bytes 1 to 4 appear as 04030201: the first three groups are read low byte first, while the
    // last eight bytes keep their order. The counter is decimal: 42 is 00000042, where hexadecimal
    // would give 0000002a.
    EXPECT_STREQ(text.getData(), "04030201-0605-0807-090a-0b0c0d0e0f10:00000042");
    unsigned char back[20];
    v.get(back);
    EXPECT_EQ(memcmp(back, bytes, 20), 0);
    EXPECT_EQ(v.newEpoch(), 0x35f02001u);
}

TEST(ZKNObjectNames, Parents) {
    struct Case {
        const char* name;
        int changed;
        const char* parent;
    } cases[] = {{"/a/b", 1, "/a"}, {"/a/b/", 1, "/a"}, {"/a", 1, "/"}, {"/", 0, "/"}, {"", 0, ""}, {"a/b", 0, "a/b"}};
    for (const auto& c : cases) {
        ZKNString name(c.name, -1);
        // The result is 1 when the name was cut to its parent; the root, an empty name and one
        // without a leading slash stay as they are.
        EXPECT_EQ(zkn_obj_get_parent(name), c.changed) << c.name;
        EXPECT_STREQ(name.getData(), c.parent) << c.name;
    }
    ZKNString host;
    EXPECT_EQ(zkn_resolve_server_name("localhost", host), 0u);
    EXPECT_GT(host.getLen(), 0);
    EXPECT_EQ(zkn_resolve_server_name("no-such-host.invalid", host), 0x35f0242bu);
}

}  // namespace
