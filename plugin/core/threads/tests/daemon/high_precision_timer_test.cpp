/*
 * Walks the timer through its states by status code, then checks how elapsed milliseconds are
 * written as text.
 */
#include <gtest/gtest.h>

#include "pic_msgs.h"
#include "zkn/zkn_high_precision_timer.h"

namespace {

TEST(HighPrecisionTimer, StatusesFollowItsLife) {
    ZKNHighPrecisionTimer timer;
    // Starts nonzero so that the checks show a refused call writing 0.
    int64_t elapsed = 99;
    ZKNString text;
    EXPECT_EQ(timer.stop(), DVZIC1216W);
    EXPECT_EQ(timer.getElapsedTime(&elapsed), DVZIC1216W);
    EXPECT_EQ(elapsed, 0);
    EXPECT_EQ(timer.getFormattedTime(&text), DVZIC1216W);
    ASSERT_EQ(timer.start(), 0u);
    EXPECT_EQ(timer.start(), DVZIC1218W);
    elapsed = 99;
    EXPECT_EQ(timer.getElapsedTime(&elapsed), DVZIC1217W);
    EXPECT_EQ(elapsed, 0);
    EXPECT_EQ(timer.getFormattedTime(&text), DVZIC1217W);
    ASSERT_EQ(timer.stop(), 0u);
    EXPECT_EQ(timer.stop(), DVZIC1219W);
    EXPECT_EQ(timer.getElapsedTime(&elapsed), 0u);
    EXPECT_GE(elapsed, 0);
}

TEST(HighPrecisionTimer, NegativeElapsedTimeIsReported) {
    ZKNHighPrecisionTimer timer;
    // The stop time lies 1000 before the start, so the elapsed call reports DVZIC1220W and writes
    // 0, while the formatting call has its own DVZIC1221W.
    timer.setTimesForTest(5000, 4000);
    int64_t elapsed = 7;
    EXPECT_EQ(timer.getElapsedTime(&elapsed), DVZIC1220W);
    EXPECT_EQ(elapsed, 0);
    ZKNString text;
    EXPECT_EQ(timer.getFormattedTime(&text), DVZIC1221W);
}

TEST(HighPrecisionTimer, FormattedTimes) {
    // Minutes and hours appear only once reached, and hours are neither padded nor turned into
    // days. 3723004 is 3600000 + 120000 + 3000 + 4, so 1:02:03.004. A negative time gives empty
    // text and a status.
    struct Case {
        int64_t millis;
        const char* text;
        unsigned long status;
    } cases[] = {
        {0, "00.000", 0},
        {7, "00.007", 0},
        {1234, "01.234", 0},
        {59999, "59.999", 0},
        {60000, "01:00.000", 0},
        {61005, "01:01.005", 0},
        {65432, "01:05.432", 0},
        {3599999, "59:59.999", 0},
        {3600000, "1:00:00.000", 0},
        {3723004, "1:02:03.004", 0},
        {90061001, "25:01:01.001", 0},
        {-1, "", DVZIC1221W},
    };
    for (const Case& c : cases) {
        ZKNString text;
        EXPECT_EQ(ZKNHighPrecisionTimer::getFormattedTime(c.millis, &text), c.status) << c.millis;
        EXPECT_STREQ(text.getNullTermData(), c.text) << c.millis;
    }
}

}  // namespace
