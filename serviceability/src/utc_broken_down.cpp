// Broken-down time and inaccuracy of a timestamp, in UTC or in the
// timestamp's own zone.
#include "utc_broken_down.h"

#include <climits>
#include <cstring>

#include "utc_calendar.h"
#include "utc_timestamp.h"

namespace kv::utc {

// Splits a timestamp's 100 ns count and its inaccuracy into struct tm fields plus nanoseconds.
// Both entry points get their fields from read_timestamp, so a null timestamp means the current
// time, and hand them to split, which runs break_down on the time and break_down_inaccuracy on the
// inaccuracy. They differ in the zone offset, in tm_isdst and in the extra tdf_seconds output.
// Output pointers of the entry points may be null, and a failure returns -1 before any output is
// written.
bool break_down(std::uint64_t time, std::int64_t offset_seconds, int isdst, struct tm& tm,
                long& nanoseconds) {
    const __int128 ticks = static_cast<__int128>(time) +
                           static_cast<__int128>(offset_seconds) * kTicksPerSecond;
    __int128 days = ticks / kTicksPerDay;
    __int128 in_day = ticks % kTicksPerDay;
    // Division truncates toward zero, so a negative count leaves a negative remainder that must be
    // moved into the day before: time 0 with an offset of -3600 seconds becomes day -1 at 23:00.
    if (in_day < 0) {
        in_day += kTicksPerDay;
        --days;
    }
    // A negative factor can move the earliest instants back before the epoch
    // day, into the last days of the Julian calendar.
    const std::int64_t jdn = kGregorianReformJdn + static_cast<std::int64_t>(days);
    if (jdn < 0) return false;
    const CivilDate date = civil_from_jdn(jdn);
    if (date.year - 1900 > INT_MAX) return false;

    const auto seconds_in_day = static_cast<std::int64_t>(in_day / kTicksPerSecond);
    std::memset(&tm, 0, sizeof tm);
    tm.tm_sec = static_cast<int>(seconds_in_day % 60);
    tm.tm_min = static_cast<int>(seconds_in_day / 60 % 60);
    tm.tm_hour = static_cast<int>(seconds_in_day / 3600);
    tm.tm_mday = date.day;
    tm.tm_mon = date.month - 1;
    tm.tm_year = static_cast<int>(date.year - 1900);
    tm.tm_wday = date.wday;
    tm.tm_yday = date.yday;
    tm.tm_isdst = isdst;
    nanoseconds = static_cast<long>(in_day % kTicksPerSecond) * 100;
    return true;
}

namespace {

// The inaccuracy as days, hours, minutes and seconds; the days go in tm_yday,
// every field is -1 when the inaccuracy is unknown.
void break_down_inaccuracy(std::uint64_t inaccuracy, struct tm* tm, long* nanoseconds) {
    if (tm != nullptr) std::memset(tm, 0, sizeof *tm);
    if (inaccuracy == kInaccuracyMask) {
        if (tm != nullptr) tm->tm_sec = tm->tm_min = tm->tm_hour = tm->tm_yday = -1;
        if (nanoseconds != nullptr) *nanoseconds = -1;
        return;
    }
    const std::uint64_t seconds = inaccuracy / kTicksPerSecond;
    if (tm != nullptr) {
        tm->tm_sec = static_cast<int>(seconds % 60);
        tm->tm_min = static_cast<int>(seconds / 60 % 60);
        tm->tm_hour = static_cast<int>(seconds / 3600 % 24);
        // 90061 seconds come out as 1 day, 01:01:01. A known inaccuracy is below 2^48 - 1 ticks,
        // so the day count never exceeds 325.
        tm->tm_yday = static_cast<int>(seconds / 86400);
    }
    if (nanoseconds != nullptr) *nanoseconds = static_cast<long>(inaccuracy % kTicksPerSecond) * 100;
}

int split(struct tm* tm, long* tns, struct tm* inacc_tm, long* inacc_ns, const Fields& f,
          std::int64_t offset_seconds, int isdst) {
    struct tm broken;
    long ns = 0;
    // break_down needs real objects to write to, while the caller's pointers may be null, so the
    // result goes through locals.
    if (!break_down(f.time, offset_seconds, isdst, broken, ns)) return -1;
    if (tm != nullptr) *tm = broken;
    if (tns != nullptr) *tns = ns;
    break_down_inaccuracy(f.inaccuracy, inacc_tm, inacc_ns);
    return 0;
}

}  // namespace

}  // namespace kv::utc

using namespace kv::utc;

extern "C" int kv_utc_gmtime(struct tm* tm, long* tns, struct tm* inacc_tm, long* inacc_ns,
                             const kv_utc_t* ts) {
    Fields f;
    if (!read_timestamp(ts, f)) return -1;
    return split(tm, tns, inacc_tm, inacc_ns, f, 0, 0);
}

extern "C" int kv_utc_anytime(struct tm* tm, long* tns, struct tm* inacc_tm, long* inacc_ns,
                              long* tdf_seconds, const kv_utc_t* ts) {
    Fields f;
    if (!read_timestamp(ts, f)) return -1;
    const std::int64_t offset = static_cast<std::int64_t>(f.factor_minutes) * 60;
    // An isdst of -1 is the C library's mark for unknown: the timestamp holds an offset but not
    // whether daylight time is part of it.
    if (split(tm, tns, inacc_tm, inacc_ns, f, offset, -1) != 0) return -1;
    if (tdf_seconds != nullptr) *tdf_seconds = static_cast<long>(offset);
    return 0;
}
