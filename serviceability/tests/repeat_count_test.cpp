// When a repeated event is told in full, when its count line is due, and
// how many that line holds.
#include "kv/kv_repeat_count.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <ostream>
#include <thread>
#include <vector>

namespace {

constexpr int64_t kInterval = 1000;

// One step of a timeline: an occurrence at `at` (or only a look at what is
// due, `look`), and what the caller is to tell then.
struct Step {
    int64_t at;
    bool look;
    bool full;      // an occurrence told in full
    uint64_t more;  // a count line of that many
};

struct Timeline {
    const char* name;
    std::vector<Step> steps;
};

void PrintTo(const Timeline& t, std::ostream* os) { *os << t.name; }

class RepeatCountTimelines : public ::testing::TestWithParam<Timeline> {};

TEST_P(RepeatCountTimelines, TellWhatIsDueAndNoMore) {
    KvRepeatCount count;
    uint64_t occurrences = 0;
    for (size_t i = 0; i < GetParam().steps.size(); ++i) {
        const Step& s = GetParam().steps[i];
        SCOPED_TRACE(testing::Message() << "step " << i << " at " << s.at);
        bool full = false;
        if (!s.look) {
            ++occurrences;
            full = count.occurred(s.at, kInterval);
        }
        EXPECT_EQ(full, s.full);
        EXPECT_EQ(full ? 0 : count.takeDue(s.at, kInterval), s.more);
    }
    EXPECT_EQ(count.total(), occurrences);
}

INSTANTIATE_TEST_SUITE_P(
    KvRepeatCount, RepeatCountTimelines,
    ::testing::Values(
        Timeline{"FirstInFullTheRestCountedOnceAnInterval",
                 {{0, false, true, 0}, {10, false, false, 0}, {20, false, false, 0}, {999, false, false, 0},
                  {1000, false, false, 4}, {1500, false, false, 0}, {2000, false, false, 2}}},
        Timeline{"ABurstThatEndsIsCountedByALook",
                 {{0, false, true, 0}, {5, false, false, 0}, {6, false, false, 0}, {500, true, false, 0},
                  {1000, true, false, 2}, {3000, true, false, 0}}},
        Timeline{"AQuietIntervalMakesTheNextNews",
                 {{0, false, true, 0}, {1000, true, false, 0}, {2500, false, true, 0}, {2600, false, false, 0},
                  {3500, false, false, 2}}},
        Timeline{"TheCountLineGoesBeforeTheNextFullOne",
                 {{0, false, true, 0}, {10, false, false, 0}, {5000, false, false, 2}, {6000, true, false, 0},
                  {7000, false, true, 0}}}),
    [](const ::testing::TestParamInfo<Timeline>& info) { return info.param.name; });

// Threads that count at once: every occurrence told in a full line or in
// one count line, none lost and none told twice.
TEST(KvRepeatCount, ParallelOccurrencesAreToldOnceEach) {
    KvRepeatCount count;
    constexpr int kThreads = 8;
    constexpr int kEach = 5000;
    std::atomic<uint64_t> told{0};
    std::atomic<int> full{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // A clock of the test's own: every thread's steps cross many
                // intervals.
                const int64_t now = static_cast<int64_t>(i) * 10 + t;
                if (count.occurred(now, kInterval)) {
                    full.fetch_add(1);
                    told.fetch_add(1);
                } else {
                    told.fetch_add(count.takeDue(now, kInterval));
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    told.fetch_add(count.takeDue(INT64_MAX / 2, kInterval));
    EXPECT_GE(full.load(), 1);
    EXPECT_EQ(told.load(), static_cast<uint64_t>(kThreads) * kEach);
    EXPECT_EQ(count.total(), static_cast<uint64_t>(kThreads) * kEach);
}

}  // namespace
