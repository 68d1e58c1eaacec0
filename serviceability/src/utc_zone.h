// The library's own time-zone engine: a zone built from a compiled zone file
// (version-1 data), from a POSIX TZ string, or as a fixed zone with offset 0.
// Private to the serviceability library; the fuzz targets use the parsers.
#ifndef KV_UTC_ZONE_H
#define KV_UTC_ZONE_H

#include <cstddef>
#include <cstdint>

namespace kv::utc {

inline constexpr int kMaxTransitions = 370;
inline constexpr int kMaxTypes = 10;
inline constexpr int kMaxAbbrevChars = 100;          // characters a zone file may carry
inline constexpr std::size_t kMaxZoneFileBytes = 3740;
inline constexpr std::size_t kZoneHeaderBytes = 44;
inline constexpr std::size_t kMaxZonePathBytes = 4096;
inline constexpr int kFirstRuleYear = 1970;
inline constexpr int kLastRuleYear = 2037;

struct ZoneType {
    std::int32_t utc_offset;  // seconds east of UTC
    bool is_dst;
    int abbrev_index;         // into Zone::chars
    bool is_std;              // the transition into it was given in standard time
};

struct Zone {
    int transition_count = 0;
    int type_count = 0;
    int char_count = 0;
    std::int32_t transition_times[kMaxTransitions] = {};  // seconds since 1970, ascending
    unsigned char transition_types[kMaxTransitions] = {};  // each below type_count
    ZoneType types[kMaxTypes] = {};
    char chars[kMaxAbbrevChars + 1] = {};  // always NUL-terminated after char_count

    // The type in force at `seconds` since 1970.
    const ZoneType& type_at(std::int64_t seconds) const;
    const char* abbreviation(const ZoneType& type) const { return chars + type.abbrev_index; }
};

// Reads the version-1 data of a compiled zone file held in `data`. Leaves
// `out` untouched and returns false when the data is short or out of limits.
bool parse_zone_data(const unsigned char* data, std::size_t size, Zone& out);

// Loads a zone file by name: "localtime" (also for NULL) from /etc, other
// relative names from /usr/share/zoneinfo, names beginning with "/" as paths.
bool load_zone_file(const char* name, Zone& out);

// Parses a POSIX TZ string "STD offset [DST [offset] [,rule,rule]]"; a daylight
// zone without rules takes its transitions from the zone file "posixrules".
bool parse_tz_string(const char* value, Zone& out);

// A zone of one standard type at offset 0, named by the first `length`
// characters of `name` (at most kMaxAbbrevChars).
void make_fixed_zone(const char* name, std::size_t length, Zone& out);

}  // namespace kv::utc

#endif
