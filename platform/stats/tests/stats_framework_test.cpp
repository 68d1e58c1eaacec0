// The statistics framework's registry and driver.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "kv/kv_stats.h"

namespace {

// Drives one fake component through the life of a registration: register, register again, on, off,
// reset, report and unregister. The descriptor's context points at a Fake, whose counters show
// which callbacks ran and whose claimed field sets the line count that the get function reports.
// The order of the steps matters, as the counters add up and the last checks need the component
// gone.
struct Fake {
    int on = 0, off = 0, reset = 0, freed = 0;
    int claimed = 2;  // lines the get function says it wrote
};

void* fake_on(void* c) {
    ++static_cast<Fake*>(c)->on;
    return nullptr;
}
void* fake_off(void* c) {
    ++static_cast<Fake*>(c)->off;
    return nullptr;
}
void fake_reset(void* c) { ++static_cast<Fake*>(c)->reset; }
void fake_get(void* c, kv_stats_record_t* lines, int* count) {
    lines[0] = {2, "count\t : %ld", KV_STATS_VALUE_NUMBER, 42};
    // Allocated with strdup because fake_free hands it to free.
    lines[1] = {2, "%s", KV_STATS_VALUE_TEXT, static_cast<int64_t>(reinterpret_cast<intptr_t>(strdup("[name]")))};
    *count = static_cast<Fake*>(c)->claimed;
}
void fake_free(void* c, char* text) {
    ++static_cast<Fake*>(c)->freed;
    std::free(text);
}

TEST(StatsFramework, DriverCallsTheDescriptorFunctions) {
    kv_trace_component_public* handle = nullptr;
    ASSERT_EQ(kv_trace_register_component("test.stats.one", &handle), 0u);
    Fake fake;
    const kv_stats_descriptor_t d = {&fake, fake_on, fake_off, fake_reset, fake_get, 2, fake_free};
    // The registry now holds a pointer to the local fake, so the test unregisters before it ends.
    ASSERT_EQ(kv_stats_register_component(handle, &d), 0u);
    EXPECT_EQ(kv_stats_register_component(handle, &d), KV_STATS_S_ALREADY_REGISTERED);
    EXPECT_EQ(kv_stats_is_registered("test.stats.one"), 1);

    EXPECT_EQ(kv_stats_on_by_name("test.stats.one"), 0u);
    EXPECT_EQ(kv_stats_off(handle), 0u);
    EXPECT_EQ(kv_stats_reset_by_name("test.stats.one"), 0u);
    EXPECT_EQ(fake.on, 1);
    EXPECT_EQ(fake.off, 1);
    EXPECT_EQ(fake.reset, 1);

    char* text = kv_stats_get_by_name("test.stats.one");
    // 42 goes through "%ld", and each line gets its newline from the driver.
    EXPECT_STREQ(text, "count\t : 42\n[name]\n");
    std::free(text);
    EXPECT_EQ(fake.freed, 1);  // the text value went back to its component

    // A component claiming more lines than its room is cut to the room.
    fake.claimed = 50;
    // Claimed 50, room 2: two lines are printed.
    text = kv_stats_get_by_name("test.stats.one");
    EXPECT_STREQ(text, "count\t : 42\n[name]\n");
    std::free(text);

    EXPECT_EQ(kv_stats_unregister_component(handle), 0u);
    EXPECT_EQ(kv_stats_get_by_name("test.stats.one"), nullptr);
    EXPECT_EQ(kv_stats_on_by_name("test.stats.one"), KV_STATS_S_NOT_FOUND);
    // The entry is already erased, so a second unregister finds nothing.
    EXPECT_EQ(kv_stats_unregister_component(handle), KV_STATS_S_NOT_FOUND);
}

}  // namespace
