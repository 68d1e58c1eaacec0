// Making and splitting binary timestamps.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "kv/kv_utc.h"
#include "utc_test_support.h"

using kv::utc::test::make_ts;

namespace {

constexpr unsigned long long kUnknown = 0xffffffffffffULL;

struct RoundTrip {
    long long seconds;
    long nanoseconds;
    long inacc_seconds;  // -1: none given
    long inacc_nanoseconds;
    long tdf_seconds;
};

TEST(UtcTimestamp, MkbintimeAndBintimeRoundTrip) {
    const RoundTrip cases[] = {
        {0, 0, -1, 0, 0},
        {1330837567, 89000000, -1, 0, 3600},
        {1330837567, 89000000, 1, 500000000, -18000},
        {4294967295LL, 999999900, 0, 0, 37800},
        {86399, 100, 123456, 700, -720 * 60},
        {1000000000, 500, 0, 100, 2047 * 60},
        {1000000000, 500, 0, 100, -2048 * 60},
    };
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.seconds);
        const struct timespec inacc = {c.inacc_seconds, c.inacc_nanoseconds};
        const kv_utc_t ts = make_ts(c.seconds, c.nanoseconds, c.tdf_seconds,
                                    c.inacc_seconds < 0 ? nullptr : &inacc);
        struct timespec t{}, i{};
        long tdf = 0;
        ASSERT_EQ(kv_utc_bintime(&t, &i, &tdf, &ts), 0);
        EXPECT_EQ(t.tv_sec, c.seconds);
        EXPECT_EQ(t.tv_nsec, c.nanoseconds);
        EXPECT_EQ(tdf, c.tdf_seconds);
        if (c.inacc_seconds < 0) {
            EXPECT_EQ(i.tv_sec, -1);
            EXPECT_EQ(i.tv_nsec, -1);
        } else {
            EXPECT_EQ(i.tv_sec, c.inacc_seconds);
            EXPECT_EQ(i.tv_nsec, c.inacc_nanoseconds);
        }
    }
}

TEST(UtcTimestamp, FieldLayout) {
    const struct timespec inacc = {1, 500000000};
    const kv_utc_t ts = make_ts(0, 0, -60, &inacc);
    EXPECT_EQ(ts.time, KV_UTC_1970);
    EXPECT_EQ(ts.extra & kUnknown, 15000000ULL);
    EXPECT_EQ((ts.extra >> 48) & 0xfffULL, 0xfffULL);  // -1 minute, two's complement
    EXPECT_EQ((ts.extra >> 60) & 7ULL, 1ULL);
    EXPECT_EQ(ts.extra >> 63, 0ULL);
}

TEST(UtcTimestamp, RoundingOfTimeAndInaccuracy) {
    // The time rounds to the nearest 100 ns, the inaccuracy always up.
    struct {
        long nanoseconds;
        unsigned long long ticks;
    } const times[] = {{49, 0}, {50, 1}, {149, 1}, {150, 2}, {999999999, 10000000}};
    for (const auto& c : times) {
        const kv_utc_t ts = make_ts(0, c.nanoseconds);
        EXPECT_EQ(ts.time - KV_UTC_1970, c.ticks) << c.nanoseconds;
    }
    const struct timespec inacc = {0, 1};
    EXPECT_EQ(make_ts(0, 0, 0, &inacc).extra & kUnknown, 1ULL);
    const struct timespec negative = {-1, 0};
    EXPECT_EQ(make_ts(0, 0, 0, &negative).extra & kUnknown, kUnknown);
}

TEST(UtcTimestamp, MkbintimeRefusesValuesOutsideTheFields) {
    kv_utc_t ts;
    const struct timespec ok = {0, 0};
    const struct timespec bad_ns = {0, 1000000000};
    const struct timespec before_epoch = {-12219292801LL, 0};  // before 1582-10-15
    EXPECT_EQ(kv_utc_mkbintime(&ts, &bad_ns, nullptr, 0), -1);
    EXPECT_EQ(kv_utc_mkbintime(&ts, &before_epoch, nullptr, 0), -1);
    EXPECT_EQ(kv_utc_mkbintime(&ts, &ok, nullptr, 2048 * 60), -1);  // factor beyond 12 bits
    EXPECT_EQ(kv_utc_mkbintime(&ts, &ok, &bad_ns, 0), -1);
    EXPECT_EQ(kv_utc_mkbintime(nullptr, &ok, nullptr, 0), -1);
}

TEST(UtcTimestamp, BintimeRefusesTimesOutsideUnsigned32BitSeconds) {
    const kv_utc_t before_1970 = make_ts(-1, 999999900);
    struct timespec t;
    EXPECT_EQ(kv_utc_bintime(&t, nullptr, nullptr, &before_1970), -1);
    const kv_utc_t after_2106 = make_ts(4294967296LL);
    EXPECT_EQ(kv_utc_bintime(&t, nullptr, nullptr, &after_2106), -1);
    // Other readers still take a time before 1970.
    struct tm tm;
    EXPECT_EQ(kv_utc_gmtime(&tm, nullptr, nullptr, nullptr, &before_1970), 0);
    EXPECT_EQ(tm.tm_year, 69);
}

// Every reader of a timestamp, so that each is held to the same checks.
const std::pair<const char*, std::function<int(const kv_utc_t*)>> kReaders[] = {
    {"bintime", [](const kv_utc_t* ts) { struct timespec t; return kv_utc_bintime(&t, nullptr, nullptr, ts); }},
    {"gmtime", [](const kv_utc_t* ts) { struct tm tm; return kv_utc_gmtime(&tm, nullptr, nullptr, nullptr, ts); }},
    {"anytime", [](const kv_utc_t* ts) { struct tm tm; return kv_utc_anytime(&tm, nullptr, nullptr, nullptr, nullptr, ts); }},
    {"localzone", [](const kv_utc_t* ts) { long tdf; return kv_utc_localzone(nullptr, 0, &tdf, nullptr, ts); }},
    {"ascgmtime", [](const kv_utc_t* ts) { char b[64]; return kv_utc_ascgmtime(b, sizeof b, ts); }},
    {"ascanytime", [](const kv_utc_t* ts) { char b[64]; return kv_utc_ascanytime(b, sizeof b, ts); }},
    {"asclocaltime", [](const kv_utc_t* ts) { char b[64]; return kv_utc_asclocaltime(b, sizeof b, ts); }},
};

TEST(UtcTimestamp, EveryReaderRefusesAVersionOtherThanOne) {
    kv_utc_t good = make_ts(1330837567);
    for (const auto& [name, reader] : kReaders) {
        SCOPED_TRACE(name);
        EXPECT_EQ(reader(&good), 0);
        EXPECT_EQ(reader(nullptr), 0);  // now
        for (unsigned long long version : {0ULL, 2ULL, 7ULL}) {
            kv_utc_t bad = good;
            bad.extra = (bad.extra & ~(7ULL << 60)) | (version << 60);
            EXPECT_EQ(reader(&bad), -1) << version;
        }
    }
}

TEST(UtcTimestamp, OppositeByteOrderIsReadBack) {
    // A 1.5 s inaccuracy puts the marker bit where a reader of the other byte
    // order finds it.
    const struct timespec inacc = {1, 500000000};
    const kv_utc_t native = make_ts(1330837567, 89000000, 3600, &inacc);
    kv_utc_t swapped;
    swapped.time = __builtin_bswap64(native.time);
    swapped.extra = __builtin_bswap64(native.extra);
    ASSERT_NE(swapped.extra >> 63, 0ULL);

    struct timespec t{}, i{};
    long tdf = 0;
    ASSERT_EQ(kv_utc_bintime(&t, &i, &tdf, &swapped), 0);
    EXPECT_EQ(t.tv_sec, 1330837567);
    EXPECT_EQ(t.tv_nsec, 89000000);
    EXPECT_EQ(i.tv_sec, 1);
    EXPECT_EQ(i.tv_nsec, 500000000);
    EXPECT_EQ(tdf, 3600);
    char a[64], b[64];
    ASSERT_EQ(kv_utc_ascanytime(a, sizeof a, &native), 0);
    ASSERT_EQ(kv_utc_ascanytime(b, sizeof b, &swapped), 0);
    EXPECT_STREQ(a, b);

    // A host-order timestamp that carries the marker does not turn into a
    // valid one when swapped.
    kv_utc_t marked = native;
    marked.extra |= 1ULL << 63;
    EXPECT_EQ(kv_utc_bintime(&t, nullptr, nullptr, &marked), -1);
}

TEST(UtcTimestamp, GettimeIsNowWithUnknownInaccuracy) {
    // time() reads the kernel's coarse clock, which can lag the precise one
    // by a tick across a second boundary: compare with the precise clock.
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const time_t before = now.tv_sec;
    kv_utc_t ts;
    ASSERT_EQ(kv_utc_gettime(&ts), 0);
    kv_utc_t ts2;
    ASSERT_EQ(kv_utc_gettime_noshm(&ts2), 0);
    clock_gettime(CLOCK_REALTIME, &now);
    const time_t after = now.tv_sec;
    struct timespec t, i;
    ASSERT_EQ(kv_utc_bintime(&t, &i, nullptr, &ts), 0);
    EXPECT_GE(t.tv_sec, before);
    EXPECT_LE(t.tv_sec, after);
    EXPECT_EQ(i.tv_sec, -1);
    EXPECT_LE(ts.time, ts2.time);
}

TEST(UtcTimestamp, GettimeofdayClearsTheZone) {
    struct timeval tv;
    struct timezone tz;
    std::memset(&tz, 0x5a, sizeof tz);
    ASSERT_EQ(kv_gettimeofday_tz(&tv, &tz), 0);
    EXPECT_EQ(tz.tz_minuteswest, 0);
    EXPECT_EQ(tz.tz_dsttime, 0);
    EXPECT_EQ(kv_gettimeofday_tz(&tv, nullptr), 0);
    ASSERT_EQ(kv_gettimeofday(&tv), 0);
    EXPECT_GT(tv.tv_sec, 0);
}

}  // namespace
