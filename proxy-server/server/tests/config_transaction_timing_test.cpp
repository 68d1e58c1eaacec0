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

}  // namespace
