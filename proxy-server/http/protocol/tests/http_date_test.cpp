// HTTP dates: the three fixed forms, the free-form grammar, the writer and
// the behaviour across a daylight-saving change.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "http/http_cookie.h"
#include "http/http_date.h"

namespace {

constexpr int64_t kNov1994 = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT

// Runs a test body under a time zone, restoring the process's zone after.
class ZoneScope {
public:
    explicit ZoneScope(const char* zone) {
        const char* old = std::getenv("TZ");
        hadOld_ = old != nullptr;
        if (hadOld_) old_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneScope() {
        if (hadOld_) {
            setenv("TZ", old_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    bool hadOld_ = false;
    std::string old_;
};

timeinfo_s_t reference(int64_t time, int64_t tzone) {
    return timeinfo_s_t{time, 0, tzone};
}

TEST(HttpDate, TheThreeHttpFormsOfOneInstantAgree) {
    ZoneScope zone("Europe/Berlin");
    const struct {
        const char* text;
        int64_t seconds;
    } cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", kNov1994},
        {"Sunday, 06-Nov-94 08:49:37 GMT", kNov1994},
        {"Sun Nov  6 08:49:37 1994", kNov1994},
        {"Wednesday, 09-Nov-05 08:49:37 GMT", 1131526177},
        {"Thursday, 01-Jan-70 00:00:00 GMT", 0},
        {"Thu, 01 Jan 2099 00:00:00 GMT", 4070908800},
        {"Fri, 31 Dec 9999 23:59:59 GMT", INT64_C(253402300799)},
        {"Tue, 19-Jan-2038 03:14:07 GMT", 2147483647},  // read by the grammar
        {"Sun, 06 nov 1994 08:49:37 GMT", kNov1994},     // lower-case month: grammar
        {"Sun Nov 06 08:49:37 1994", kNov1994},
        {"Sun, +6 Nov 1994 08:49:37 GMT", kNov1994},      // no plain digits: read as "%d"
        {"Sunday, 06-Nov- 94 08:49:37 GMT", kNov1994},    // positions off: the grammar reads it
        {"Thu, 31 Nov 1994 00:00:00 GMT", 786240000},     // carries over into December
    };
    for (const auto& c : cases) {
        for (int withReference = 0; withReference < 2; ++withReference) {
            const timeinfo_s_t ref = reference(1773570030, -60);
            int64_t out = 12345;
            EXPECT_TRUE(parse_http_date(c.text, withReference ? &ref : nullptr, &out)) << c.text;
            EXPECT_EQ(out, c.seconds) << c.text;
        }
    }
}

TEST(HttpDate, TextsThatAreNoDate) {
    const timeinfo_s_t ref = reference(1773570030, 0);
    const char* cases[] = {
        "1 Jan 2099 00:00:00 GMT",         // beyond the grammar's years
        "Sun, 06 Nov 1994 08:49:37 UTC",   // fixed positions fail, "06 Nov 1994 08:49:37 UTC" reads
        "Xyz, 06 Foo 1994 08:49:37 GMT",
        "noon",
        "garbage text",
    };
    int64_t out = 0;
    EXPECT_FALSE(parse_http_date(nullptr, &ref, &out));
    EXPECT_EQ(out, -1);
    EXPECT_FALSE(parse_http_date(cases[0], &ref, &out));
    EXPECT_EQ(out, -1);
    EXPECT_TRUE(parse_http_date(cases[1], &ref, &out));  // the grammar knows "utc"
    EXPECT_EQ(out, kNov1994);
    for (const char* text : {cases[2], cases[3], cases[4]}) {
        EXPECT_FALSE(parse_http_date(text, &ref, &out)) << text;
        EXPECT_EQ(out, -1) << text;
    }
}

TEST(HttpDate, Grammar) {
    ZoneScope zone("UTC0");
    const int64_t ref = 1773570030;       // Sun, 15 Mar 2026 10:20:30 GMT
    const int64_t midnight = 1773532800;  // the reference day's midnight
    const struct {
        const char* text;
        int64_t seconds;
    } cases[] = {
        {"6 Nov 1994 08:49:37 GMT", kNov1994},
        {"6 Nov 1994 08:49:37 +0100", kNov1994 - 3600},
        {"6 Nov 1994 08:49:37 -0130", kNov1994 + 5400},
        {"Nov 6, 1994 08:49:37 GMT", kNov1994},
        {"Sunday, 06-Nov-94 08:49:37 GMT", kNov1994},
        {"Sun, 06 Nov 94 08:49:37 GMT", kNov1994},
        {"(a (nested) comment) 6 Nov 1994 08:49:37 (\\) escaped) GMT", kNov1994},
        {"6 Nov 1994 08:49:37 EST", kNov1994 + 5 * 3600},
        {"6 Nov 1994 08:49:37 EDT", kNov1994 + 4 * 3600},
        {"6 Nov 1994 08:49:37 cest", kNov1994 - 2 * 3600},
        {"6 Nov 1994 08:49:37 GMT+0300", kNov1994 - 3 * 3600},
        {"6 Nov 1994 084937", -1},
        {"08:00 noon", midnight + 8 * 3600},
        {"Nov 6", 1793923200},
        {"11/6", 1793923200},
        {"11/06/1994", 784080000},
        {"1994/11/06", 784080000},
        {"1 hour", ref + 3600},
        {"2 days", ref + 2 * 86400},
        {"-1 week", ref - 604800},
        {"+90 mins", ref + 5400},
        {"3 secs", ref + 3},
        {"1 month", 1776248430},
        {"2:30pm", midnight + 14 * 3600 + 1800},
        {"14:30", midnight + 14 * 3600 + 1800},
        {"14:30:00 GMT", midnight + 14 * 3600 + 1800},
        {"1430", midnight + 14 * 3600 + 1800},
        {"9 a.m.", midnight + 9 * 3600},
        {"12am", midnight},
        {"12pm", midnight + 12 * 3600},
        {"", midnight},
        {"   ", midnight},
        {"1970/1/1 00:00:00 GMT", 0},
        {"1970/1/1 00:59:59 +0100", 0},  // exactly -1 comes back as 0
    };
    for (const auto& c : cases) {
        const timeinfo_s_t info = reference(ref, 0);
        EXPECT_EQ(parsedate(c.text, &info), c.seconds) << c.text;
    }
}

TEST(HttpDate, GrammarRefusals) {
    ZoneScope zone("UTC0");
    const timeinfo_s_t info = reference(1773570030, 0);
    const char* cases[] = {
        "noon",                     // a zone needs a time before it
        "GMT",
        "13:00 pm",
        "0:30 am",
        "24:00",
        "10:60",
        "10:00:62",
        "6 Nov 1994 7 Nov 1994",    // two dates
        "10:00 11:00",              // two times
        "10:00 EST-0500",           // only a zone of offset 0 takes a number
        "10:00 +2360",
        "10:00 +10000",
        "Feb 30, 2000",
        "Feb 29, 2001",
        "1 Jan 1969",
        "1 Jan 2039",
        "13/1/2000",
        "(unclosed 6 Nov",
        "(bad \x80 byte) 6 Nov",
        "6 Nov 1994 @",
        "Sunday 06 Nov 1994",       // a weekday needs its comma
        "hour",
        "Jan 31, 2026 +1 month",    // no 31 February
    };
    for (const char* text : cases) EXPECT_EQ(parsedate(text, &info), -1) << text;
    EXPECT_EQ(parsedate(nullptr, &info), -1);
    // Many huge relative items must not wrap round.
    std::string many;
    for (int i = 0; i < 40; ++i) many += "999999999999 weeks ";
    EXPECT_EQ(parsedate(many.c_str(), &info), -1);
}

// HTTP dates are GMT: nothing about the local zone may move them, not a
// daylight-saving change an hour ago, nor an offset cached before it.
TEST(HttpDate, DaylightSavingChangeMovesNoDate) {
    ZoneScope zone("Europe/Berlin");
    const int64_t afterChange = 1774747800;  // Sun, 29 Mar 2026 01:30:00 GMT = 03:30 CEST
    // The offset as cached before the change (-60) and as it is now (-120).
    for (int64_t tzone : {INT64_C(-60), INT64_C(-120), INT64_C(0)}) {
        const timeinfo_s_t info = reference(afterChange, tzone);
        const struct {
            const char* text;
            int64_t seconds;
        } cases[] = {
            {"Sun, 29 Mar 2026 01:30:00 GMT", afterChange},
            {"Sunday, 29-Mar-26 01:30:00 GMT", afterChange},
            {"Sun Mar 29 01:30:00 2026", afterChange},
            {"Sun, 29 Mar 2026 00:59:59 GMT", afterChange - 1801},
            {"Sun, 01 Feb 2026 12:00:00 GMT", 1769947200},
            {"Wed, 01 Jul 2026 12:00:00 GMT", 1782907200},
            {"29 Mar 2026 01:30 GMT", afterChange},
            // Without a zone a date is local time under the rules of its day.
            {"Mar 29, 2026 03:30", afterChange},
            {"Mar 29, 2026 01:30", afterChange - 3600},
            {"Feb 1, 2026 13:00", 1769947200},
            {"Jul 1, 2026 14:00", 1782907200},
            {"Oct 25, 2026 12:00", 1792926000},  // CET again
            {"", 1774738800},            // local midnight of 29 March
            {"2 hours", afterChange + 7200},
        };
        for (const auto& c : cases) {
            int64_t out = -1;
            EXPECT_TRUE(parse_http_date(c.text, &info, &out)) << c.text << " tzone " << tzone;
            EXPECT_EQ(out, c.seconds) << c.text << " tzone " << tzone;
        }
    }
    // A month on from noon of 1 March (CET) is noon of 1 April (CEST).
    const timeinfo_s_t march = reference(1772362800, -60);
    EXPECT_EQ(parsedate("1 month", &march), 1775037600);

    // Cookie expiry compares plain seconds in any zone.
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    char text[30];
    size_t length = 0;
    Cookie soon;
    soon.expires = gen_time_str(text, sizeof text, now + 600, &length);
    EXPECT_FALSE(soon.hasExpired());
    Cookie gone;
    gone.expires = gen_time_str(text, sizeof text, now - 600, &length);
    EXPECT_TRUE(gone.hasExpired());
}

TEST(HttpDate, GenTimeStr) {
    char buffer[30];
    size_t length = 99;
    EXPECT_EQ(gen_time_str(buffer, 29, kNov1994, &length), nullptr);
    ASSERT_EQ(gen_time_str(buffer, sizeof buffer, kNov1994, &length), buffer);
    EXPECT_STREQ(buffer, "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(length, 29u);

    char* made = gen_time_str(nullptr, 0, 0, &length);
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made, "Thu, 01 Jan 1970 00:00:00 GMT");
    free(made);

    // Four-digit years only, and nothing written past the 30 bytes.
    char guarded[40];
    std::memset(guarded, 'G', sizeof guarded);
    EXPECT_EQ(gen_time_str(guarded, 30, INT64_C(253402300800), &length), nullptr);  // year 10000
    for (size_t i = 30; i < sizeof guarded; ++i) EXPECT_EQ(guarded[i], 'G');
    EXPECT_EQ(gen_time_str(nullptr, 0, INT64_C(-62167219201), &length), nullptr);  // year -1
    EXPECT_NE(gen_time_str(buffer, sizeof buffer, INT64_C(253402300799), &length), nullptr);
    EXPECT_STREQ(buffer, "Fri, 31 Dec 9999 23:59:59 GMT");

    int64_t back = 0;
    ASSERT_TRUE(parse_http_date(buffer, nullptr, &back));
    EXPECT_EQ(back, INT64_C(253402300799));
}

TEST(HttpDate, ClockReading) {
    ZoneScope zone("Europe/Berlin");
    timeinfo_s_t info{};
    // time() reads a coarser clock than the one behind get_timeinfo, so the
    // two may differ by one tick either way at a second's edge.
    const int64_t before = static_cast<int64_t>(std::time(nullptr));
    ASSERT_EQ(get_timeinfo(&info), 0);
    const int64_t after = static_cast<int64_t>(std::time(nullptr));
    EXPECT_GE(info.time, before - 1);
    EXPECT_LE(info.time, after + 1);
    EXPECT_GE(info.usec, 0);
    EXPECT_LT(info.usec, 1000000);
    EXPECT_EQ(lib_setup(), 0u);
}

}  // namespace
