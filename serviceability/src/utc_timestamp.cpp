// The binary timestamp: making it, splitting it and reading the current time.
#include "utc_timestamp.h"

#include <cstring>

namespace kv::utc {

namespace {

// Converts between the two-word binary timestamp and timespec values, and stamps the current time.
// On the way in, kv_utc_gettime reads the system clock and passes it to kv_utc_mkbintime, which
// scales it to 100 ns ticks and lets pack_timestamp build the second word: inaccuracy in bits
// 0-47, factor in 48-59, version in 60-62. On the way out, read_timestamp undoes the packing, and
// kv_utc_bintime turns its fields back into seconds and nanoseconds. A null timestamp makes
// read_timestamp call kv_utc_gettime, which never reads a timestamp itself, so the two cannot
// recurse.
constexpr long kNanosPerSecond = 1000000000L;
constexpr int kFactorMin = -2048;  // 12-bit two's complement
constexpr int kFactorMax = 2047;

}  // namespace

bool read_timestamp(const kv_utc_t* ts, Fields& out) {
    kv_utc_t now;
    if (ts == nullptr) {
        if (kv_utc_gettime(&now) != 0) return false;
        ts = &now;
    }
    std::uint64_t time = ts->time;
    std::uint64_t extra = ts->extra;
    // A timestamp written by a host of the other byte order carries the marker
    // bit where we read it; both words are then turned around.
    if ((extra & kSwappedBit) != 0) {
        time = __builtin_bswap64(time);
        extra = __builtin_bswap64(extra);
        if ((extra & kSwappedBit) != 0) return false;
    }
    if (((extra >> kVersionShift) & 7U) != kVersion) return false;
    int factor = static_cast<int>((extra >> kFactorShift) & 0xfffU);
    // Extends the sign of the 12-bit field: 0xed4 is 3796, and less 4096 that gives -300, five
    // hours west.
    if ((factor & 0x800) != 0) factor -= 0x1000;
    out.time = time;
    out.inaccuracy = extra & kInaccuracyMask;
    out.factor_minutes = factor;
    return true;
}

bool pack_timestamp(kv_utc_t& ts, std::uint64_t time, std::uint64_t inaccuracy,
                    long factor_minutes) {
    if (factor_minutes < kFactorMin || factor_minutes > kFactorMax) return false;
    // A larger value would spill into the factor bits, so it is stored as unknown instead.
    if (inaccuracy > kInaccuracyMask) inaccuracy = kInaccuracyMask;
    // The mask drops the upper sign bits of a negative factor, which would otherwise overwrite the
    // version.
    const auto factor_bits = static_cast<std::uint64_t>(factor_minutes) & 0xfffULL;
    ts.time = time;
    ts.extra = (static_cast<std::uint64_t>(kVersion) << kVersionShift) |
               (factor_bits << kFactorShift) | inaccuracy;
    return true;
}

std::int64_t seconds_since_1970(std::uint64_t time) {
    const __int128 ticks = static_cast<__int128>(time) - static_cast<__int128>(KV_UTC_1970);
    __int128 seconds = ticks / static_cast<__int128>(kTicksPerSecond);
    // Division truncates toward zero, so one tick before 1970 gives 0 with remainder -1 and is
    // corrected to -1.
    if (ticks % static_cast<__int128>(kTicksPerSecond) < 0) --seconds;
    return static_cast<std::int64_t>(seconds);
}

}  // namespace kv::utc

using namespace kv::utc;

extern "C" int kv_utc_mkbintime(kv_utc_t* ts, const struct timespec* time,
                                const struct timespec* inacc, long tdf_seconds) {
    if (ts == nullptr || time == nullptr) return -1;
    if (time->tv_nsec < 0 || time->tv_nsec >= kNanosPerSecond) return -1;
    // The time must land between 1582-10-15 and the end of the 64-bit range.
    const __int128 ticks = static_cast<__int128>(time->tv_sec) * kTicksPerSecond +
                           (time->tv_nsec + 50) / 100 + static_cast<__int128>(KV_UTC_1970);
    if (ticks < 0 || ticks > static_cast<__int128>(UINT64_MAX)) return -1;

    std::uint64_t inaccuracy = kInaccuracyMask;
    // A null or negative inaccuracy means unknown, which matches the -1 that kv_utc_bintime
    // reports.
    if (inacc != nullptr && inacc->tv_sec >= 0) {
        if (inacc->tv_nsec < 0 || inacc->tv_nsec >= kNanosPerSecond) return -1;
        // Rounds up, unlike the time, so that the stored inaccuracy is never smaller than the one
        // given: 1 ns becomes a full tick.
        const __int128 inacc_ticks = static_cast<__int128>(inacc->tv_sec) * kTicksPerSecond +
                                     (inacc->tv_nsec + 99) / 100;
        // Anything at or beyond the 48-bit range is as good as unknown.
        if (inacc_ticks < static_cast<__int128>(kInaccuracyMask))
            inaccuracy = static_cast<std::uint64_t>(inacc_ticks);
    }
    kv_utc_t made;
    // The division drops part minutes toward zero, so -90 seconds is stored as -1 minute. Packing
    // into a local leaves the caller's timestamp unchanged on failure.
    if (!pack_timestamp(made, static_cast<std::uint64_t>(ticks), inaccuracy, tdf_seconds / 60))
        return -1;
    *ts = made;
    return 0;
}

extern "C" int kv_utc_bintime(struct timespec* time, struct timespec* inacc, long* tdf_seconds,
                              const kv_utc_t* ts) {
    Fields f;
    if (!read_timestamp(ts, f)) return -1;
    if (f.time < KV_UTC_1970) return -1;
    const std::uint64_t since = f.time - KV_UTC_1970;
    const std::uint64_t seconds = since / kTicksPerSecond;
    // Seconds since 1970 must fit an unsigned 32-bit count.
    if (seconds > 4294967295ULL) return -1;
    if (time != nullptr) {
        time->tv_sec = static_cast<time_t>(seconds);
        time->tv_nsec = static_cast<long>(since % kTicksPerSecond) * 100;
    }
    if (inacc != nullptr) {
        if (f.inaccuracy == kInaccuracyMask) {
            inacc->tv_sec = -1;
            inacc->tv_nsec = -1;
        } else {
            inacc->tv_sec = static_cast<time_t>(f.inaccuracy / kTicksPerSecond);
            inacc->tv_nsec = static_cast<long>(f.inaccuracy % kTicksPerSecond) * 100;
        }
    }
    if (tdf_seconds != nullptr) *tdf_seconds = static_cast<long>(f.factor_minutes) * 60;
    return 0;
}

extern "C" int kv_gettimeofday_tz(struct timeval* tv, struct timezone* tz) {
    if (tz != nullptr) std::memset(tz, 0, sizeof *tz);
    return gettimeofday(tv, tz) == 0 ? 0 : -1;
}

extern "C" int kv_gettimeofday(struct timeval* tv) {
    struct timezone tz;
    return kv_gettimeofday_tz(tv, &tz);
}

extern "C" int kv_utc_gettime(kv_utc_t* ts) {
    if (ts == nullptr) return -1;
    struct timeval tv;
    struct timezone tz;
    if (kv_gettimeofday_tz(&tv, &tz) != 0) return -1;
    const struct timespec now = {tv.tv_sec, static_cast<long>(tv.tv_usec) * 1000};
    // tz_minuteswest counts west and the factor counts east, hence the negation: 300 becomes
    // -18000 seconds. The null inaccuracy marks it as unknown.
    return kv_utc_mkbintime(ts, &now, nullptr, -static_cast<long>(tz.tz_minuteswest) * 60);
}

extern "C" int kv_utc_gettime_noshm(kv_utc_t* ts) { return kv_utc_gettime(ts); }
