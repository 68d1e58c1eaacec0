// The text forms of a timestamp and the inaccuracy text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kv/kv_utc.h"
#include "utc_test_support.h"

using kv::utc::test::make_ts;
using kv::utc::test::ScopedTz;

namespace {

// 2012-03-04 05:06:07 UTC.
constexpr long long kSample = 1330837567;

TEST(UtcText, InaccuracyText) {
    struct {
        long seconds, nanoseconds;  // seconds -1: unknown
        const char* expected;
    } const cases[] = {
        {-1, 0, "I-----"},
        {1, 500000000, "I1.500"},
        {0, 0, "I0.000"},
        {0, 100, "I0.001"},           // milliseconds round up
        {1, 999000100, "I2.000"},     // and carry into the seconds
        {90061, 250000000, "I90061.250"},  // days, hours and minutes counted as seconds
    };
    for (const auto& c : cases) {
        const struct timespec inacc = {c.seconds, c.nanoseconds};
        const kv_utc_t ts = make_ts(kSample, 89000000, 0, c.seconds < 0 ? nullptr : &inacc);
        char text[64];
        ASSERT_EQ(kv_utc_ascgmtime(text, sizeof text, &ts), 0);
        EXPECT_EQ(std::string(text), std::string("2012-03-04-05:06:07.089") + c.expected);
    }
}

TEST(UtcText, GmtimeTextRoundsMillisecondsToNearest) {
    struct {
        long long seconds;
        long nanoseconds;
        const char* expected;
    } const cases[] = {
        {kSample, 89499900, "2012-03-04-05:06:07.089I-----"},
        {kSample, 89500000, "2012-03-04-05:06:07.090I-----"},
        {1356998399, 999500000, "2013-01-01-00:00:00.000I-----"},  // carries into the year
        {0, 0, "1970-01-01-00:00:00.000I-----"},
    };
    for (const auto& c : cases) {
        const kv_utc_t ts = make_ts(c.seconds, c.nanoseconds);
        char text[64];
        ASSERT_EQ(kv_utc_ascgmtime(text, sizeof text, &ts), 0);
        EXPECT_STREQ(text, c.expected);
    }
}

TEST(UtcText, AnytimeTextUsesTheFactorAndTruncatesMilliseconds) {
    struct {
        long tdf_seconds;
        long nanoseconds;
        const char* expected;
    } const cases[] = {
        {3600, 89999900, "2012-03-04-06:06:07.089+01:00I-----"},
        {0, 0, "2012-03-04-05:06:07.000+00:00I-----"},
        {-330 * 60, 999999900, "2012-03-03-23:36:07.999-05:30I-----"},
        {-59, 0, "2012-03-04-05:06:07.000+00:00I-----"},  // whole minutes only
        {-2048 * 60, 0, "2012-03-02-18:58:07.000-34:08I-----"},
    };
    for (const auto& c : cases) {
        const kv_utc_t ts = make_ts(kSample, c.nanoseconds, c.tdf_seconds);
        char text[64];
        ASSERT_EQ(kv_utc_ascanytime(text, sizeof text, &ts), 0);
        EXPECT_STREQ(text, c.expected);
    }
}

TEST(UtcText, LocalTimeTextTakesTheLocalOffset) {
    ScopedTz tz("Europe/Berlin");
    // Stamped with a factor of its own, which the local text replaces.
    const kv_utc_t winter = make_ts(kSample, 89000000, -5 * 3600);
    char text[64];
    ASSERT_EQ(kv_utc_asclocaltime(text, sizeof text, &winter), 0);
    EXPECT_STREQ(text, "2012-03-04-06:06:07.089+01:00I-----");
    const struct timespec inacc = {1, 500000000};
    const kv_utc_t summer = make_ts(1341370800, 0, 0, &inacc);  // 2012-07-04 03:00 UTC
    ASSERT_EQ(kv_utc_asclocaltime(text, sizeof text, &summer), 0);
    EXPECT_STREQ(text, "2012-07-04-05:00:00.000+02:00I1.500");

    ScopedTz::set("EST5EDT,M3.2.0,M11.1.0");
    ASSERT_EQ(kv_utc_asclocaltime(text, sizeof text, &winter), 0);
    EXPECT_STREQ(text, "2012-03-04-00:06:07.089-05:00I-----");

    // Now, in the same form.
    ASSERT_EQ(kv_utc_asclocaltime(text, sizeof text, nullptr), 0);
    EXPECT_EQ(std::strlen(text), std::strlen("2012-03-04-00:06:07.089-05:00I-----"));
}

TEST(UtcText, TextFailsWhenTheBufferCannotHoldItAndItsNul) {
    const kv_utc_t ts = make_ts(kSample, 89000000, 3600);
    const struct {
        const char* name;
        int (*format)(char*, size_t, const kv_utc_t*);
        size_t length;
    } functions[] = {
        {"gmtime", kv_utc_ascgmtime, std::strlen("2012-03-04-05:06:07.089I-----")},
        {"anytime", kv_utc_ascanytime, std::strlen("2012-03-04-06:06:07.089+01:00I-----")},
        {"localtime", kv_utc_asclocaltime, std::strlen("2012-03-04-06:06:07.089+01:00I-----")},
    };
    ScopedTz tz("Europe/Berlin");
    for (const auto& f : functions) {
        SCOPED_TRACE(f.name);
        char text[64];
        std::memset(text, 'x', sizeof text);
        EXPECT_EQ(f.format(text, f.length, &ts), -1);
        EXPECT_EQ(text[f.length], 'x');  // nothing written past the buffer
        EXPECT_EQ(f.format(text, 0, &ts), -1);
        EXPECT_EQ(f.format(nullptr, 64, &ts), -1);
        ASSERT_EQ(f.format(text, f.length + 1, &ts), 0);
        EXPECT_EQ(std::strlen(text), f.length);
    }
}

}  // namespace
