// The text forms of a timestamp: UTC, the timestamp's own zone and local
// time, each followed by the inaccuracy.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "utc_broken_down.h"
#include "utc_timestamp.h"

namespace kv::utc {

namespace {

// Longest text: a five-digit year, the zone and a 48-bit inaccuracy fit well.
constexpr std::size_t kTextCapacity = 96;

// "I-----" when unknown, else whole seconds and milliseconds rounded up.
int format_inaccuracy(char* out, std::size_t size, std::uint64_t inaccuracy) {
    if (inaccuracy == kInaccuracyMask) return std::snprintf(out, size, "I-----");
    long seconds = static_cast<long>(inaccuracy / kTicksPerSecond);
    const long nanoseconds = static_cast<long>(inaccuracy % kTicksPerSecond) * 100;
    long millis = (nanoseconds + 999999) / 1000000;
    if (millis == 1000) {
        ++seconds;
        millis = 0;
    }
    return std::snprintf(out, size, "I%01ld.%03ld", seconds, millis);
}

// Copies a finished text to the caller, failing unless it fits with its NUL.
int deliver(char* buf, std::size_t size, const char* text, int length) {
    if (buf == nullptr || length < 0 || static_cast<std::size_t>(length) >= size) return -1;
    std::memcpy(buf, text, static_cast<std::size_t>(length) + 1);
    return 0;
}

int format_any(char* buf, std::size_t size, const Fields& f) {
    struct tm tm;
    long ns = 0;
    if (!break_down(f.time, static_cast<std::int64_t>(f.factor_minutes) * 60, -1, tm, ns))
        return -1;
    const int factor = std::abs(f.factor_minutes);
    char text[kTextCapacity];
    int n = std::snprintf(text, sizeof text, "%04d-%02d-%02d-%02d:%02d:%02d.%03d%s%02d:%02d",
                          tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                          tm.tm_sec, static_cast<int>(ns / 1000000),
                          f.factor_minutes < 0 ? "-" : "+", factor / 60, factor % 60);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof text) return -1;
    const int m = format_inaccuracy(text + n, sizeof text - static_cast<std::size_t>(n), f.inaccuracy);
    if (m < 0 || static_cast<std::size_t>(n + m) >= sizeof text) return -1;
    return deliver(buf, size, text, n + m);
}

}  // namespace

}  // namespace kv::utc

using namespace kv::utc;

extern "C" int kv_utc_ascgmtime(char* buf, std::size_t size, const kv_utc_t* ts) {
    Fields f;
    if (!read_timestamp(ts, f)) return -1;
    // Rounding to the nearest millisecond may carry into the seconds, so it is
    // done on the time before it is split.
    constexpr std::uint64_t kHalfMilli = kTicksPerSecond / 2000;
    if (f.time > UINT64_MAX - kHalfMilli) return -1;
    struct tm tm;
    long ns = 0;
    if (!break_down(f.time + kHalfMilli, 0, 0, tm, ns)) return -1;
    char text[kTextCapacity];
    const int n = std::snprintf(text, sizeof text, "%04d-%02d-%02d-%02d:%02d:%02d.%03d",
                                tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                                tm.tm_min, tm.tm_sec, static_cast<int>(ns / 1000000));
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof text) return -1;
    const int m = format_inaccuracy(text + n, sizeof text - static_cast<std::size_t>(n), f.inaccuracy);
    if (m < 0 || static_cast<std::size_t>(n + m) >= sizeof text) return -1;
    return deliver(buf, size, text, n + m);
}

extern "C" int kv_utc_ascanytime(char* buf, std::size_t size, const kv_utc_t* ts) {
    Fields f;
    if (!read_timestamp(ts, f)) return -1;
    return format_any(buf, size, f);
}

extern "C" int kv_utc_asclocaltime(char* buf, std::size_t size, const kv_utc_t* ts) {
    kv_utc_t now;
    if (ts == nullptr) {
        if (kv_utc_gettime(&now) != 0) return -1;
        ts = &now;
    }
    Fields f;
    if (!read_timestamp(ts, f)) return -1;
    long offset = 0;
    if (kv_utc_localzone(nullptr, 0, &offset, nullptr, ts) != 0) return -1;
    f.factor_minutes = static_cast<int>(offset / 60);
    return format_any(buf, size, f);
}
