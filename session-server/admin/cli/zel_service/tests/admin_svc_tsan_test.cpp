// Tasks run in parallel through the plug-in: each gets its own handle and
// its own answer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "admin_svc_support.h"

namespace {

TEST(AdminSvcConcurrency, ParallelTasksAnswerEachTheirOwn) {
    qlvtest::AdminService svc;
    ASSERT_TRUE(svc.started()) << svc.detail();
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                const bool realms = (t + i) % 2 == 0;
                const qlvtest::TaskAnswer a = svc.task(realms ? "qlv realm list" : "qlv.Second trace get");
                const std::string expected = realms ? "realm1\nrealm2\nrealm1x" : "Trace Level: 0";
                if (a.status != 0 || a.results.size() != 1 || a.results[0] != expected) ++wrong;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
