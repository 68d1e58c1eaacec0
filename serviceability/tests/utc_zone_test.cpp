// The local zone: "TZ" handling, TZ strings and the system's zone files,
// compared with the C library where both must agree.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "kv/kv_utc.h"
#include "utc_test_support.h"

using kv::utc::test::make_ts;
using kv::utc::test::ScopedTz;

namespace {

struct Local {
    long offset = 0;
    int isdst = -1;
    std::string abbrev;
};

Local local_at(long long seconds) {
    const kv_utc_t ts = make_ts(seconds);
    char abbrev[128];
    Local l;
    if (kv_utc_localzone(abbrev, sizeof abbrev, &l.offset, &l.isdst, &ts) != 0) ADD_FAILURE();
    l.abbrev = abbrev;
    return l;
}

// Walks [from, to) and compares offset, daylight flag and abbreviation with
// the C library under the current "TZ".
void expect_agrees_with_libc(long long from, long long to, long long step) {
    tzset();
    for (long long s = from; s < to; s += step) {
        const Local ours = local_at(s);
        const time_t t = static_cast<time_t>(s);
        struct tm theirs;
        ASSERT_NE(localtime_r(&t, &theirs), nullptr);
        ASSERT_EQ(ours.offset, theirs.tm_gmtoff) << s;
        ASSERT_EQ(ours.isdst, theirs.tm_isdst > 0 ? 1 : 0) << s;
        ASSERT_EQ(ours.abbrev, theirs.tm_zone) << s;
    }
}

constexpr long long k1902 = -2145916800LL;
constexpr long long k1971 = 31536000LL;
constexpr long long kEnd2037 = 2145916800LL - 86400LL * 40;  // early December 2037
constexpr long long kStep = 86400LL * 3 + 3607;               // drifts through every hour

TEST(UtcZone, EmptyTzIsGmt) {
    ScopedTz tz("");
    const Local l = local_at(1341370800);
    EXPECT_EQ(l.offset, 0);
    EXPECT_EQ(l.isdst, 0);
    EXPECT_EQ(l.abbrev, "GMT");
}

TEST(UtcZone, TzStringWithMonthRules) {
    ScopedTz tz("EST5EDT,M3.2.0,M11.1.0");
    struct {
        long long seconds;
        long offset;
        int isdst;
        const char* abbrev;
    } const cases[] = {
        {1610000000, -18000, 0, "EST"},  // January 2021
        {1625000000, -14400, 1, "EDT"},  // July 2021
        {1615705199, -18000, 0, "EST"},  // 2021-03-14 01:59:59 EST
        {1615705200, -14400, 1, "EDT"},  // 03:00 EDT
        {1636264799, -14400, 1, "EDT"},  // 2021-11-07 01:59:59 EDT
        {1636264800, -18000, 0, "EST"},  // 01:00 EST
        {-86400, -18000, 0, "EST"},      // before the first transition: standard time
    };
    for (const auto& c : cases) {
        const Local l = local_at(c.seconds);
        EXPECT_EQ(l.offset, c.offset) << c.seconds;
        EXPECT_EQ(l.isdst, c.isdst) << c.seconds;
        EXPECT_EQ(l.abbrev, c.abbrev) << c.seconds;
    }
}

TEST(UtcZone, TzStringsAgreeWithLibc) {
    const char* const strings[] = {
        "EST5EDT,M3.2.0,M11.1.0",
        "AEST-10AEDT,M10.1.0,M4.1.0/3",       // daylight time across the new year
        "XXX3YYY2,J60/1,J300/01:30:15",       // J days never count 29 February
        "ABC-5:30DEF-6:45:10,59,300/0",       // bare days do
        "UUU+4VVV,M3.5.0/1,M10.5.0/3",        // last week of the month
        "LHST-10:30LHDT-11,M10.1.0,M4.1.0",   // half an hour of daylight time
        "WWW0ZZZ,M2.5.6/24,J365/23",
        "PST8",                               // no daylight time
    };
    for (const char* s : strings) {
        SCOPED_TRACE(s);
        ScopedTz tz(s);
        expect_agrees_with_libc(k1971, kEnd2037, kStep);
    }
}

TEST(UtcZone, ZoneWithoutRulesBorrowsPosixrulesAtItsOwnOffsets) {
    // "posixrules" holds the New York rules: daylight time begins and ends at
    // 02:00 local time, which must stay 02:00 under the borrowing zone's
    // offsets (the C library moves these instants the wrong way).
    struct {
        const char* tz;
        long long change;  // first second of the new type
        long before, after;
    } const cases[] = {
        {"XST3XDT", 1615698000, -10800, -7200},  // 2021-03-14 02:00 XST
        {"XST3XDT", 1636257600, -7200, -10800},  // 2021-11-07 02:00 XDT
        {"XST3XDT", 638946000, -10800, -7200},   // 1990-04-01: the rules of that year
        {"XST3XDT", 657086400, -7200, -10800},   // 1990-10-28
        {"CET-1CEST", 1615683600, 3600, 7200},
        {"CET-1CEST", 1636243200, 7200, 3600},
        {"AAA5BBB4:30", 1615705200, -18000, -16200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tz);
        ScopedTz tz(c.tz);
        EXPECT_EQ(local_at(c.change - 1).offset, c.before) << c.change;
        EXPECT_EQ(local_at(c.change).offset, c.after) << c.change;
    }
    ScopedTz tz("XST3XDT");
    const Local summer = local_at(1625000000);
    EXPECT_EQ(summer.abbrev, "XDT");
    EXPECT_EQ(summer.isdst, 1);
    EXPECT_EQ(local_at(637934400).abbrev, "XST");  // 1990-03-20, before that year's change
}

TEST(UtcZone, SystemZoneFilesAgreeWithLibc) {
    for (const char* name : {"Europe/Berlin", "America/New_York", "Australia/Lord_Howe"}) {
        SCOPED_TRACE(name);
        ScopedTz tz(name);
        expect_agrees_with_libc(k1902, kEnd2037, kStep);
    }
}

TEST(UtcZone, TransitionInstantsOfAZoneFile) {
    ScopedTz tz("Europe/Berlin");
    EXPECT_EQ(local_at(1616893199).abbrev, "CET");   // 2021-03-28 00:59:59 UTC
    EXPECT_EQ(local_at(1616893200).abbrev, "CEST");  // 01:00:00 UTC
    EXPECT_EQ(local_at(1635641999).offset, 7200);    // 2021-10-31 00:59:59 UTC
    EXPECT_EQ(local_at(1635642000).offset, 3600);
}

TEST(UtcZone, TzAsAbsolutePath) {
    for (const char* path : {"/usr/share/zoneinfo/Europe/Berlin", ":/usr/share/zoneinfo/Europe/Berlin"}) {
        ScopedTz tz(path);
        const Local l = local_at(1341370800);
        EXPECT_EQ(l.offset, 7200) << path;
        EXPECT_EQ(l.abbrev, "CEST") << path;
    }
}

TEST(UtcZone, ZoneIsRebuiltWhenTzChanges) {
    ScopedTz tz("Europe/Berlin");
    EXPECT_EQ(local_at(1341370800).offset, 7200);
    ScopedTz::set("America/New_York");
    EXPECT_EQ(local_at(1341370800).offset, -14400);
    ScopedTz::set("");
    EXPECT_EQ(local_at(1341370800).abbrev, "GMT");
    ScopedTz::set(nullptr);  // the system's local zone
    expect_agrees_with_libc(1300000000, 1400000000, 86400 * 7 + 1);
    ScopedTz::set("Australia/Lord_Howe");
    EXPECT_EQ(local_at(1341370800).offset, 37800);
}

TEST(UtcZone, UnusableTzFallsBackToANamedZoneAtOffsetZero) {
    const std::string long_path = "/" + std::string(5000, 'a');
    const std::string long_name = std::string(4100, 'b') + "/x";
    const std::string long_names = std::string(50, 'S') + "5" + std::string(51, 'D') + ",M3.2.0,M11.1.0";
    const std::string fitting_names = std::string(49, 'S') + "5" + std::string(50, 'D') + ",M3.2.0,M11.1.0";
    const std::string values[] = {
        "QQ5",                         // name too short
        "QQQ25",                       // hours over 24
        "QQQ5:60",                     // minutes over 59
        "QQQ5RRR,M13.1.0,M11.1.0",     // month out of range
        "QQQ5RRR,M3.2.0",              // one rule
        "QQQ5RRR,J0,J100",             // J days start at 1
        "QQQ5RRR,M3.2.0,M11.1.0x",     // trailing text
        ":QQQ5",                       // ":" is never a TZ string
        "No/Such/Zone",
        long_path,
        long_name,
        long_names,                    // names over 101 characters
    };
    for (const std::string& v : values) {
        SCOPED_TRACE(v.substr(0, 40));
        ScopedTz tz(v.c_str());
        const Local l = local_at(1341370800);
        EXPECT_EQ(l.offset, 0);
        EXPECT_EQ(l.isdst, 0);
        EXPECT_EQ(l.abbrev, v.substr(0, 100));
    }
    ScopedTz tz(fitting_names.c_str());
    const Local l = local_at(1341370800);
    EXPECT_EQ(l.offset, -14400);
    EXPECT_EQ(l.abbrev, std::string(50, 'D'));
}

TEST(UtcZone, AbbreviationIsCutToTheCallersBuffer) {
    ScopedTz tz("Europe/Berlin");
    const kv_utc_t ts = make_ts(1341370800);
    char abbrev[3] = {'x', 'x', 'x'};
    long offset = 0;
    ASSERT_EQ(kv_utc_localzone(abbrev, sizeof abbrev, &offset, nullptr, &ts), 0);
    EXPECT_STREQ(abbrev, "CE");
    ASSERT_EQ(kv_utc_localzone(abbrev, 0, nullptr, nullptr, &ts), 0);
    EXPECT_STREQ(abbrev, "CE");  // untouched
    EXPECT_EQ(kv_utc_localzone(nullptr, 0, nullptr, nullptr, nullptr), 0);
}

}  // namespace
