// The free pages of the heaps go back to the system once enough sessions
// have ended, not before, and one ask gives back once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "sessions_fixture.h"
#include "zkn/module/zkn_memory_give_back.h"

namespace {

std::atomic<int> g_trims{0};
int countTrim(size_t) {
    ++g_trims;
    return 1;
}

class SessionGiveBack : public ::testing::Test {
protected:
    void SetUp() override {
        zkntest::SessionWorld::get();
        zkn_memory::setTrim(countTrim);
        // What earlier tests of the program ended counts too: start from a
        // count of none.
        zkn_memory::giveBackIfDue();
        g_trims = 0;
    }
    void TearDown() override { zkn_memory::setTrim(nullptr); }

    static void endSessions(unsigned long count) {
        std::vector<ZKNSession*> sessions;
        for (unsigned long i = 0; i < count; ++i) sessions.push_back(zkntest::SessionWorld::get().make(false));
        for (ZKNSession* s : sessions) s->deleteMe();
    }
};

TEST_F(SessionGiveBack, GivesBackOnceEnoughSessionsHaveEnded) {
    endSessions(zkn_memory::kGiveBackAfter - 1);
    EXPECT_FALSE(zkn_memory::giveBackIfDue());
    EXPECT_EQ(g_trims, 0);
    endSessions(1);
    EXPECT_TRUE(zkn_memory::giveBackIfDue());
    EXPECT_EQ(g_trims, 1);
    // The count starts again from none.
    EXPECT_FALSE(zkn_memory::giveBackIfDue());
    EXPECT_EQ(g_trims, 1);
}

TEST_F(SessionGiveBack, ThreadsAskingAtOnceGiveBackOnce) {
    endSessions(zkn_memory::kGiveBackAfter);
    std::atomic<int> gave{0};
    std::vector<std::thread> askers;
    for (int i = 0; i < 8; ++i)
        askers.emplace_back([&gave] {
            if (zkn_memory::giveBackIfDue()) ++gave;
        });
    for (auto& t : askers) t.join();
    EXPECT_EQ(gave, 1);
    EXPECT_EQ(g_trims, 1);
}

}  // namespace
