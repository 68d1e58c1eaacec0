// The blocking-wait checker: a wait that would hold a serving thread ends
// the process naming the call; the same call on any other thread is fine.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "kv/fiber/blocking_pool.h"
#include "kv/fiber/fiber.h"
#include "kv/fiber/may_block.h"
#include "kv/fiber/serving_loop.h"
#include "kv/fiber/serving_threads.h"
#include "kvtest/serving_stall.h"

namespace kf = kv::fiber;

namespace {

// Runs `body` as the one coroutine of a loop on the calling thread.
template <typename F>
void onLoop(F body) {
    kf::Loop loop;
    loop.spawn(body);
    loop.stop();
    loop.run();
}

class MayBlockDeathTest : public ::testing::Test {
  protected:
    void SetUp() override {
#ifndef KV_ROAD_LOCK_CHECK
        GTEST_SKIP() << "the checker is compiled into test and debug builds only";
#endif
        // A fresh process per death: the report setting is read once, and
        // a survey of the suite (KV_FIBER_BLOCK_REPORT) must not stop it.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        unsetenv("KV_FIBER_BLOCK_REPORT");
    }
};

TEST_F(MayBlockDeathTest, AWaitOnACoroutineEndsTheProcessNamingTheCall) {
    EXPECT_DEATH(onLoop([] { kf::check_may_block("getaddrinfo"); }),
                 "blocking wait on a serving thread: getaddrinfo \\(in a coroutine\\)");
}

// A call meant for the pool that runs on the serving thread because the
// pool has no threads holds that thread for the whole call.
TEST_F(MayBlockDeathTest, ACallForThePoolMadeOnTheServingThreadItselfIsCaught) {
    EXPECT_DEATH(onLoop([] { kf::BlockingPool::call([] { return 1; }); }),
                 "blocking wait on a serving thread: BlockingPool::call with no pool threads");
}

// The child looks at its own report: the file name is its own.
int reportAndGoOn() {
    char path[] = "/tmp/kv-may-block-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return 4;
    close(fd);
    setenv("KV_FIBER_BLOCK_REPORT", path, 1);
    onLoop([] {
        kf::check_may_block("ldap_search_ext_s");
        kf::check_may_block("nanosleep");
    });
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    unlink(path);
    if (kf::blocking_waits_caught() != 2) return 3;
    if (text.str().find("blocking wait on a serving thread: ldap_search_ext_s (in a coroutine)") == std::string::npos)
        return 5;
    if (text.str().find("blocking wait on a serving thread: nanosleep") == std::string::npos) return 6;
    return 0;
}

TEST_F(MayBlockDeathTest, WithAReportFileTheCallIsWrittenThereAndTheProcessGoesOn) {
    EXPECT_EXIT(std::_Exit(reportAndGoOn()), ::testing::ExitedWithCode(0), "");
}

// The same call on a plain thread, and made from a coroutine through the
// blocking pool, is what the pool is for: nothing is caught.
TEST(MayBlock, APlainThreadAndThePoolsThreadsMayBlock) {
    const uint64_t before = kf::blocking_waits_caught();
    EXPECT_FALSE(kf::on_serving_thread());
    kf::check_may_block("getaddrinfo");
    std::thread([] { kf::check_may_block("getaddrinfo"); }).join();

    kf::ServingThreads::setCount(1);
    kf::ServingThreads::acquire();
    std::atomic<int> seen{0};
    kf::ServingThreads::spawn([&] {
        const bool serving = kf::on_serving_thread();
        const bool pooled = kf::BlockingPool::call([] {
            kf::check_may_block("getaddrinfo");
            return !kf::on_serving_thread();
        });
        seen = serving && pooled ? 1 : 2;
    });
    const bool done = kvtest::waitUntil([&] { return seen.load() != 0; }, 30);
    kf::ServingThreads::release();
    kf::ServingThreads::setCount(0);
    ASSERT_TRUE(done);
    EXPECT_EQ(seen.load(), 1);
    EXPECT_EQ(kf::blocking_waits_caught(), before);
}

}  // namespace
