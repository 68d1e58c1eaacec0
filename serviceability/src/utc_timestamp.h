// Private helpers shared by the UTC time service: the packing of the second
// word of a timestamp and the checked read of a caller's timestamp.
#ifndef KV_UTC_TIMESTAMP_H
#define KV_UTC_TIMESTAMP_H

#include <cstdint>

#include "kv/kv_utc.h"

namespace kv::utc {

inline constexpr std::uint64_t kTicksPerSecond = 10000000ULL;  // 100 ns units
inline constexpr std::uint64_t kTicksPerDay = kTicksPerSecond * 86400ULL;
inline constexpr std::uint64_t kInaccuracyMask = 0xffffffffffffULL;
inline constexpr int kFactorShift = 48;
inline constexpr int kVersionShift = 60;
inline constexpr std::uint64_t kSwappedBit = 1ULL << 63;
inline constexpr unsigned kVersion = 1;

// The fields of a timestamp after the byte order and version were checked.
struct Fields {
    std::uint64_t time;        // 100 ns units since 1582-10-15
    std::uint64_t inaccuracy;  // 100 ns units, kInaccuracyMask when unknown
    int factor_minutes;        // minutes east of UTC
};

// Reads `ts` (the current time when NULL); false for a version other than 1.
bool read_timestamp(const kv_utc_t* ts, Fields& out);

// Packs the fields into a host-order version-1 timestamp; false when the
// factor does not fit its 12 bits.
bool pack_timestamp(kv_utc_t& ts, std::uint64_t time, std::uint64_t inaccuracy,
                    long factor_minutes);

// Whole seconds since 1970-01-01 00:00:00 UTC, rounded toward minus infinity.
std::int64_t seconds_since_1970(std::uint64_t time);

}  // namespace kv::utc

#endif
