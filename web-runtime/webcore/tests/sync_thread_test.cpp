/*
 * Exercises the thread wrappers and the cached clock with real threads and real time. The deadline
 * and delay tests check timespec arithmetic, elapsed time and the error status for bad intervals
 * or null pointers. The ThreadTrace tests install capture as the trace writer, which collects
 * lines in the fixture's vector while the test body reads copies of it, both under one mutex. The
 * fixture raises the component to level 8 before each test and undoes both settings afterwards, so
 * a test that needs another level changes it in its own body.
 */
#include <gtest/gtest.h>

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kv/kv_trace.h"
#include "webcore/DVWTime.h"
#include "webcore/dvwthread.h"

namespace {

struct Line {
    std::string file;
    int line;
    std::string text;
};

// At namespace scope because capture is a plain function that receives only the vector through
// ctx, not the fixture.
std::mutex g_lines_mutex;

void capture(const char* component, const char* file, int line, int, const char* text, void* ctx) {
    // Lines of other components are dropped, so the tests can assert exact line counts.
    if (std::string(component) != "kvweb.thread") return;
    std::lock_guard<std::mutex> guard(g_lines_mutex);
    static_cast<std::vector<Line>*>(ctx)->push_back({file ? file : "", line, text});
}

// Captures the thread start and end lines of the thread trace component.
class ThreadTrace : public ::testing::Test {
protected:
    void SetUp() override {
        // The writer keeps the address of lines, so TearDown has to remove it before the fixture
        // is destroyed.
        kv_trace_set_writer(capture, &lines);
        ASSERT_EQ(kv_trace_set_level_by_name("kvweb.thread", 8), KV_TRACE_S_OK);
    }
    void TearDown() override {
        kv_trace_set_level_by_name("kvweb.thread", 0);
        kv_trace_set_writer(nullptr, nullptr);
    }
    // Returns a copy, so the caller can go through it after the mutex is released.
    std::vector<Line> snapshot() {
        std::lock_guard<std::mutex> guard(g_lines_mutex);
        return lines;
    }
    std::vector<Line> lines;
};

// Seconds on a clock that setting the wall clock does not move, so the difference of two readings
// is elapsed time.
double monotonic() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

TEST(DvwThreadDeadline, IntervalAddedWithCarry) {
    // The third case sums to exactly 1000000000 ns, which must carry to {101, 0} rather than stay
    // in tv_nsec. The fourth sums to 3000000000 ns and needs three seconds carried, so subtracting
    // one second once is not enough.
    const struct {
        timespec start, interval, expected;
    } cases[] = {
        {{100, 700000000}, {0, 500000000}, {101, 200000000}},  // 0.5 s at .7 past the second
        {{100, 0}, {2, 999999999}, {102, 999999999}},
        {{100, 1}, {0, 999999999}, {101, 0}},
        {{100, 500000000}, {0, 2500000000L}, {103, 0}},  // nanoseconds beyond a second
        {{0, 0}, {0, 0}, {0, 0}},
    };
    for (const auto& c : cases) {
        // Starting from -1 makes a field that was never written fail the comparison, even in the
        // all-zero case.
        timespec out{-1, -1};
        ASSERT_EQ(dvwthread_add_interval_np(&c.start, &c.interval, &out), 0);
        EXPECT_EQ(out.tv_sec, c.expected.tv_sec) << c.start.tv_nsec << "+" << c.interval.tv_nsec;
        EXPECT_EQ(out.tv_nsec, c.expected.tv_nsec) << c.start.tv_nsec << "+" << c.interval.tv_nsec;
    }
}

TEST(DvwThreadDeadline, ExpirationFromTimeOfDayAndBadArguments) {
    timespec before, after, deadline;
    const timespec half = {0, 500000000};
    // The deadline is absolute wall-clock time, so readings taken before and after the call, each
    // plus 0.5 s, must enclose it.
    clock_gettime(CLOCK_REALTIME, &before);
    ASSERT_EQ(dvwthread_get_expiration_np(&half, &deadline), 0);
    clock_gettime(CLOCK_REALTIME, &after);
    const double d = deadline.tv_sec + deadline.tv_nsec / 1e9;
    EXPECT_GE(d, before.tv_sec + before.tv_nsec / 1e9 + 0.5);
    EXPECT_LE(d, after.tv_sec + after.tv_nsec / 1e9 + 0.5);
    EXPECT_LT(deadline.tv_nsec, 1000000000L);

    const timespec negative_s = {-1, 0}, negative_ns = {0, -1};
    EXPECT_EQ(dvwthread_get_expiration_np(nullptr, &deadline), 22);
    EXPECT_EQ(dvwthread_get_expiration_np(&half, nullptr), 22);
    EXPECT_EQ(dvwthread_get_expiration_np(&negative_s, &deadline), 22);
    EXPECT_EQ(dvwthread_get_expiration_np(&negative_ns, &deadline), 22);
}

TEST(DvwThreadDelay, NeverReturnsBeforeTheInterval) {
    // A deadline counted from the whole second would let most of these
    // return early; the lower bound must hold every time.
    for (int i = 0; i < 5; ++i) {
        const timespec interval = {0, 150000000};
        const double start = monotonic();
        ASSERT_EQ(dvwthread_delay_np(&interval), 0);
        EXPECT_GE(monotonic() - start, 0.15);
    }
    EXPECT_EQ(dvwthread_sleep_np(0), 0);
    // One more than the largest valid tv_nsec, 999999999. The delay rejects it, while
    // dvwthread_add_interval_np above accepts 2500000000 and carries it.
    const timespec bad = {0, 1000000000L}, negative = {-1, 0};
    EXPECT_EQ(dvwthread_delay_np(&bad), 22);
    EXPECT_EQ(dvwthread_delay_np(&negative), 22);
    EXPECT_EQ(dvwthread_delay_np(nullptr), 22);
}

void* sleep_forever(void*) {
    dvwthread_sleep_np(1000000);
    return nullptr;
}

TEST_F(ThreadTrace, StartAndEndTracedAndCancelledSleepReleasesMutex) {
    pthread_t t;
    // The line of the dvwthread_create call. The two statements must stay adjacent, or the check
    // of got[0].line fails.
    const int line = __LINE__ + 1;
    ASSERT_EQ(dvwthread_create(&t, nullptr, sleep_forever, nullptr), 0);
    pthread_cancel(t);
    void* result = nullptr;
    ASSERT_EQ(pthread_join(t, &result), 0);
    EXPECT_EQ(result, PTHREAD_CANCELED);

    // Another sleeper would hang if the cancelled one had kept the mutex.
    const timespec tiny = {0, 1000};
    EXPECT_EQ(dvwthread_delay_np(&tiny), 0);

    auto got = snapshot();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].text.rfind("Thread start: 0x", 0), 0u) << got[0].text;
    EXPECT_EQ(got[1].text.rfind("Thread end: 0x", 0), 0u) << got[1].text;
    // "Thread start: " is 14 characters long and "Thread end: " 12, so both substrings begin at
    // the 0x of the thread value.
    EXPECT_EQ(got[0].text.substr(14), got[1].text.substr(12));  // the same thread
    EXPECT_EQ(got[0].file, __FILE__);  // attributed to the creator
    EXPECT_EQ(got[0].line, line);
}

// Returns a value derived from its argument, so the join shows that both the argument and the
// result were passed through.
void* add_one(void* arg) { return static_cast<char*>(arg) + 1; }

TEST_F(ThreadTrace, RoutineResultAndNoTraceBelowLevelEight) {
    kv_trace_set_level_by_name("kvweb.thread", 7);
    char base[2];
    pthread_t t;
    ASSERT_EQ(dvwthread_create(&t, nullptr, add_one, base), 0);
    void* result = nullptr;
    ASSERT_EQ(pthread_join(t, &result), 0);  // joinable by default
    EXPECT_EQ(result, base + 1);
    EXPECT_TRUE(snapshot().empty());
    EXPECT_EQ(dvwthread_create(nullptr, nullptr, add_one, base), 22);
}

TEST_F(ThreadTrace, CachedClockStartsExactlyOneUpdater) {
    const time_t before = DVWTime::now();
    // One slot for each caller, so the 16 threads write without a lock. The vector grows only
    // after they are joined.
    std::vector<time_t> seen(16);
    {
        DVWTime clock(1);
        // Callers spin until this is set, which brings their first calls to time() close together,
        // when a second updater could be started.
        std::atomic<bool> go{false};
        std::vector<std::thread> callers;
        for (int i = 0; i < 16; ++i) {
            callers.emplace_back([&, i] {
                while (!go) std::this_thread::yield();
                seen[i] = clock.time();
            });
        }
        go = true;
        for (auto& c : callers) c.join();
        seen.push_back(clock.time());
    }  // destruction stops and joins the updater
    const time_t after = DVWTime::now();
    for (time_t t : seen) {
        EXPECT_GE(t, before);
        EXPECT_LE(t, after);
    }
    // The callers are plain std::thread objects and add no trace lines, so the counts cover the
    // clock's updater alone.
    int starts = 0, ends = 0;
    for (const auto& l : snapshot()) {
        starts += l.text.rfind("Thread start", 0) == 0;
        ends += l.text.rfind("Thread end", 0) == 0;
    }
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(ends, 1);
}

}  // namespace
