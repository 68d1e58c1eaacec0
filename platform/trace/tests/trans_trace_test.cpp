// The transaction trace.
#include <gmock/gmock.h>

#include <string>
#include <thread>
#include <vector>

#include "kv/kv_trans.h"

namespace {

using ::testing::MatchesRegex;

std::vector<std::string> written;
void collect(const char* line, void*) { written.emplace_back(line); }

TEST(TransTrace, RecordsOneLinePerTransactionWhileEnabled) {
    kv_trans_set_writer(collect, nullptr);
    kv_trans_component_t* handle = nullptr;
    ASSERT_EQ(kv_trans_register_component("test.trans", &handle), 0u);
    kv_trans_component_t* again = nullptr;
    EXPECT_EQ(kv_trans_register_component("test.trans", &again), KV_TRANS_S_ALREADY_REGISTERED);

    // Off by default: nothing recorded.
    EXPECT_EQ(kv_trans_component_is_enabled(handle), 0);
    kv_trans_record_event(handle, 1);
    kv_trans_finalize_transaction(handle);
    EXPECT_TRUE(written.empty());

    kv_trans_set_enabled(handle, 1);
    kv_trans_record_event(handle, 1);
    kv_trans_record_event(handle, 5);
    kv_trans_record_data_string(handle, "url", "/a\nb");
    kv_trans_record_data_number(handle, "status", 200);
    // Another thread's transaction is its own.
    std::thread([handle] {
        kv_trans_record_event(handle, 9);
        kv_trans_finalize_transaction(handle);
    }).join();
    kv_trans_finalize_transaction(handle);
    ASSERT_EQ(written.size(), 2u);
    EXPECT_THAT(written[0], MatchesRegex("test\\.trans events=9@0"));
    EXPECT_THAT(written[1], MatchesRegex("test\\.trans events=1@0,5@[0-9]+ url=/a b status=200"));

    // The next transaction starts empty; a deregistered component is silent.
    kv_trans_finalize_transaction(handle);
    EXPECT_EQ(written.size(), 2u);
    EXPECT_EQ(kv_trans_deregister_component(handle), 0u);
    kv_trans_record_event(handle, 1);
    kv_trans_finalize_transaction(handle);
    EXPECT_EQ(written.size(), 2u);
    EXPECT_EQ(kv_trans_register_component("test.trans", &again), 0u);
    kv_trans_set_writer(nullptr, nullptr);
}

}  // namespace
