// Splitting a timestamp's time into the C library's broken-down form.
#ifndef KV_UTC_BROKEN_DOWN_H
#define KV_UTC_BROKEN_DOWN_H

#include <cstdint>
#include <ctime>

namespace kv::utc {

// Broken-down time of `time` (100 ns units since 1582-10-15 UTC) shifted by
// `offset_seconds`; `nanoseconds` receives the fraction of the second.
// False when the shifted time does not fit the broken-down form.
bool break_down(std::uint64_t time, std::int64_t offset_seconds, int isdst, struct tm& tm,
                long& nanoseconds);

}  // namespace kv::utc

#endif
