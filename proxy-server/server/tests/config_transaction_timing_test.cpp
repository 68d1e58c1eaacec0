// Timing points of the transaction trace "kv.vortane".
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "kv/kv_trans.h"
#include "server/logging/transaction_timing.h"

namespace {

using ::testing::MatchesRegex;

std::vector<std::string> lines;
void collect(const char* line, void*) { lines.emplace_back(line); }

TEST(ConfigTransactionTiming, PointsAreRecordedOnlyWhileRegistered) {
    lines.clear();
    kv_trans_set_writer(collect, nullptr);
    set_timing_point(1);  // not registered yet: nothing happens

    setenv("KV_TRANS_COMPONENTS", "other,kv.vortane", 1);
    timing_trace_init();
    kv_trans_component_t* handle = nullptr;
    ASSERT_EQ(kv_trans_get_handle("kv.vortane", &handle), KV_TRANS_S_OK);
    EXPECT_EQ(kv_trans_component_is_enabled(handle), 1);
    set_timing_point(3);
    set_timing_point(7);
    kv_trans_finalize_transaction(handle);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], MatchesRegex("kv\\.vortane events=3@0,7@[0-9]+"));

    timing_trace_close();
    EXPECT_EQ(kv_trans_get_handle("kv.vortane", &handle), KV_TRANS_S_NOT_FOUND);
    set_timing_point(9);  // closed: ignored
    timing_trace_close();  // twice is harmless
    kv_trans_set_writer(nullptr, nullptr);
    EXPECT_EQ(lines.size(), 1u);
}

// The points look at the component's state in place: one switched on or
// off while the daemon runs records from the next point on, and stops at
// once; a component registered again after a close records again.
TEST(ConfigTransactionTiming, PointsFollowTheComponentSwitchedOnAndOffWhileRunning) {
    lines.clear();
    kv_trans_set_writer(collect, nullptr);
    unsetenv("KV_TRANS_COMPONENTS");
    timing_trace_init();
    kv_trans_component_t* handle = nullptr;
    ASSERT_EQ(kv_trans_get_handle("kv.vortane", &handle), KV_TRANS_S_OK);
    EXPECT_EQ(kv_trans_component_is_enabled(handle), 0);
    set_timing_point(1);  // off: not recorded

    kv_trans_set_enabled(handle, 1);
    set_timing_point(2);
    set_timing_point(4);
    kv_trans_set_enabled(handle, 0);
    set_timing_point(5);  // off again: not recorded
    kv_trans_set_enabled(handle, 1);
    kv_trans_finalize_transaction(handle);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], MatchesRegex("kv\\.vortane events=2@0,4@[0-9]+"));

    // Closed while on, then registered again: on from the environment.
    timing_trace_close();
    set_timing_point(6);
    setenv("KV_TRANS_COMPONENTS", "kv.vortane", 1);
    timing_trace_init();
    set_timing_point(8);
    ASSERT_EQ(kv_trans_get_handle("kv.vortane", &handle), KV_TRANS_S_OK);
    kv_trans_finalize_transaction(handle);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[1], MatchesRegex("kv\\.vortane events=8@0"));

    timing_trace_close();
    unsetenv("KV_TRANS_COMPONENTS");
    kv_trans_set_writer(nullptr, nullptr);
}

}  // namespace
