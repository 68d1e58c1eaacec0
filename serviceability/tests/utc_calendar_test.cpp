// Broken-down time and inaccuracy, across the Julian/Gregorian boundary.
#include <gtest/gtest.h>

#include <ctime>

#include "kv/kv_utc.h"
#include "utc_test_support.h"

using kv::utc::test::make_ts;

namespace {

// 1582-10-15 00:00:00 UTC, the timestamp's time 0.
constexpr long long kReformSeconds = -12219292800LL;

// Packs the fields by hand so that a test can set raw ticks and a factor directly. The factor is a
// signed 12-bit number of minutes, -2048 to 2047, in bits 48 to 59; the mask stops a negative one
// from spilling into the bits above, so -1 is stored as 0xfff.
kv_utc_t ts_at_ticks(unsigned long long ticks, int factor_minutes) {
    kv_utc_t ts;
    ts.time = ticks;
    ts.extra = (1ULL << 60) | ((static_cast<unsigned long long>(factor_minutes) & 0xfffULL) << 48) |
               0xffffffffffffULL;
    return ts;
}

TEST(UtcCalendar, GmtimeMatchesTheCLibraryOverTheGregorianRange) {
    // Steps of a prime number of seconds cover every month, weekday and leap
    // rule from the reform to the 25th century.
    for (long long s = kReformSeconds; s < 13569465600LL; s += 7919LL * 3637) {
        const kv_utc_t ts = make_ts(s, 123456700);
        struct tm ours, theirs;
        long ns = 0;
        ASSERT_EQ(kv_utc_gmtime(&ours, &ns, nullptr, nullptr, &ts), 0);
        const time_t t = static_cast<time_t>(s);
        ASSERT_NE(gmtime_r(&t, &theirs), nullptr);
        ASSERT_EQ(ours.tm_year, theirs.tm_year) << s;
        ASSERT_EQ(ours.tm_mon, theirs.tm_mon) << s;
        ASSERT_EQ(ours.tm_mday, theirs.tm_mday) << s;
        ASSERT_EQ(ours.tm_hour, theirs.tm_hour) << s;
        ASSERT_EQ(ours.tm_min, theirs.tm_min) << s;
        ASSERT_EQ(ours.tm_sec, theirs.tm_sec) << s;
        ASSERT_EQ(ours.tm_wday, theirs.tm_wday) << s;
        // In 1582 the day numbers differ by design: the C library carries the Gregorian calendar
        // backwards and gives 287 for 15 October, while the shortened year gives 277.
        if (theirs.tm_year > 1582 - 1900) {
            ASSERT_EQ(ours.tm_yday, theirs.tm_yday) << s;
        }
        ASSERT_EQ(ours.tm_isdst, 0);
        ASSERT_EQ(ns, 123456700);
    }
}

// Year and month are written as people read them, so the checks add 1900 and 1 to the tm fields;
// wday and yday count from 0 as in struct tm.
struct Date {
    int year, month, day, hour, minute, wday, yday;
};

// The weekday and day of year run on without a gap although the date jumps. The factor -2048 is 34
// h 8 min west: one day back is 4 October 00:00, and 10 h 8 min more gives 3 October 13:52.
TEST(UtcCalendar, JulianCalendarBeforeTheReform) {
    // Time 0 seen from zones west of UTC falls before 1582-10-15, whose
    // previous day is the Julian 1582-10-04.
    struct {
        int factor_minutes;
        Date expected;
    } const cases[] = {
        {0, {1582, 10, 15, 0, 0, 5, 277}},      // Friday; 1582 lost ten days
        {-1, {1582, 10, 4, 23, 59, 4, 276}},    // Thursday
        {-1440, {1582, 10, 4, 0, 0, 4, 276}},
        {-2048, {1582, 10, 3, 13, 52, 3, 275}},
        {2047, {1582, 10, 16, 10, 7, 6, 278}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.factor_minutes);
        const kv_utc_t ts = ts_at_ticks(0, c.factor_minutes);
        struct tm tm;
        long tdf = 0;
        ASSERT_EQ(kv_utc_anytime(&tm, nullptr, nullptr, nullptr, &tdf, &ts), 0);
        EXPECT_EQ(tm.tm_year + 1900, c.expected.year);
        EXPECT_EQ(tm.tm_mon + 1, c.expected.month);
        EXPECT_EQ(tm.tm_mday, c.expected.day);
        EXPECT_EQ(tm.tm_hour, c.expected.hour);
        EXPECT_EQ(tm.tm_min, c.expected.minute);
        EXPECT_EQ(tm.tm_wday, c.expected.wday);
        EXPECT_EQ(tm.tm_yday, c.expected.yday);
        EXPECT_EQ(tm.tm_isdst, -1);
        // The factor is stored in minutes but returned in seconds, so -2048 comes back as -122880.
        EXPECT_EQ(tdf, c.factor_minutes * 60L);
    }
}

// Adding 90 minutes to 23:30 gives 01:00 the next day, day 60 counted from 0 because January and
// February 2012 have 31 + 29 days. The second call reads the same timestamp without its factor.
TEST(UtcCalendar, AnytimeAppliesTheTimestampsFactor) {
    // 2012-02-29 23:30 UTC is 1 March in a zone east of UTC.
    const kv_utc_t ts = make_ts(1330558200, 0, 90 * 60);
    struct tm tm;
    ASSERT_EQ(kv_utc_anytime(&tm, nullptr, nullptr, nullptr, nullptr, &ts), 0);
    EXPECT_EQ(tm.tm_mon, 2);
    EXPECT_EQ(tm.tm_mday, 1);
    EXPECT_EQ(tm.tm_hour, 1);
    EXPECT_EQ(tm.tm_yday, 60);
    ASSERT_EQ(kv_utc_gmtime(&tm, nullptr, nullptr, nullptr, &ts), 0);
    EXPECT_EQ(tm.tm_mon, 1);
    EXPECT_EQ(tm.tm_mday, 29);
}

// The highest tick count with the largest eastward factor is the furthest local time; its
// five-digit year must also fit the text form.
TEST(UtcCalendar, LatestTimestampStillBreaksDown) {
    const kv_utc_t ts = ts_at_ticks(~0ULL, 2047);
    struct tm tm;
    ASSERT_EQ(kv_utc_anytime(&tm, nullptr, nullptr, nullptr, nullptr, &ts), 0);
    EXPECT_EQ(tm.tm_year + 1900, 60038);
    char text[64];
    EXPECT_EQ(kv_utc_ascanytime(text, sizeof text, &ts), 0);
}

// An inaccuracy is a duration, so tm_yday holds whole days: 90061 s is 86400 + 3600 + 60 + 1, one
// of each unit. Unknown gives -1 in each field, which keeps it apart from a true zero.
TEST(UtcCalendar, BrokenDownInaccuracy) {
    struct {
        long seconds, nanoseconds;  // seconds -1: unknown
        int days, hours, minutes, secs;
        long ns;
    } const cases[] = {
        {-1, 0, -1, -1, -1, -1, -1},
        {1, 500000000, 0, 0, 0, 1, 500000000},
        {90061, 200, 1, 1, 1, 1, 200},
        {0, 0, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        const struct timespec inacc = {c.seconds, c.nanoseconds};
        // The -1 only selects the null pointer; it is never passed on as a number of seconds.
        const kv_utc_t ts = make_ts(1000000000, 0, 0, c.seconds < 0 ? nullptr : &inacc);
        struct tm tm;
        long ns = 0;
        ASSERT_EQ(kv_utc_gmtime(nullptr, nullptr, &tm, &ns, &ts), 0);
        EXPECT_EQ(tm.tm_yday, c.days);
        EXPECT_EQ(tm.tm_hour, c.hours);
        EXPECT_EQ(tm.tm_min, c.minutes);
        EXPECT_EQ(tm.tm_sec, c.secs);
        EXPECT_EQ(ns, c.ns);
    }
}

}  // namespace
