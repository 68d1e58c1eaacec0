// The transaction trace.
#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kv/fiber/fiber.h"
#include "kv/fiber/serving_loop.h"
#include "kv/kv_trans.h"

namespace {

using ::testing::MatchesRegex;

std::vector<std::string> written;
void collect(const char* line, void*) { written.emplace_back(line); }

TEST(TransTrace, RecordsOneLinePerTransactionWhileEnabled) {
    written.clear();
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

// Coroutines of one thread that take turns each record their own
// transaction, whether or not the thread or another coroutine holds one
// when they are switched to, and one that records nothing leaves theirs.
TEST(TransTrace, EachCoroutineOfAThreadRecordsItsOwnTransactionAcrossItsWaits) {
    written.clear();
    kv_trans_set_writer(collect, nullptr);
    kv_trans_component_t* handle = nullptr;
    ASSERT_EQ(kv_trans_register_component("test.travel", &handle), 0u);
    kv_trans_set_enabled(handle, 1);
    std::atomic<int> done{0};
    {
        kv::fiber::Loop loop;
        std::thread thread([&] { loop.run(); });
        // Spawned in this order, they run in it, each to its next yield.
        loop.spawn([&] {
            kv_trans_record_event(handle, 1);
            kv::fiber::yield();
            kv::fiber::yield();
            kv_trans_record_event(handle, 2);
            kv_trans_finalize_transaction(handle);
            done++;
        });
        loop.spawn([&] {
            kv::fiber::yield();  // records nothing between the others' turns
            kv::fiber::yield();
            done++;
        });
        loop.spawn([&] {
            kv::fiber::yield();
            kv_trans_record_event(handle, 7);
            kv::fiber::yield();
            kv_trans_record_event(handle, 8);
            kv::fiber::yield();
            kv_trans_finalize_transaction(handle);
            done++;
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (done.load() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        EXPECT_EQ(done.load(), 3);
        loop.stop();
        thread.join();
    }
    ASSERT_EQ(written.size(), 2u);
    EXPECT_THAT(written[0], MatchesRegex("test\\.travel events=1@0,2@[0-9]+"));
    EXPECT_THAT(written[1], MatchesRegex("test\\.travel events=7@0,8@[0-9]+"));
    kv_trans_deregister_component(handle);
    kv_trans_set_writer(nullptr, nullptr);
}

}  // namespace
