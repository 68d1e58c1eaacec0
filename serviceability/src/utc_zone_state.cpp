// The process-wide local zone: built from "TZ" on first use, rebuilt when
// "TZ" changes, and read under one lock.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "utc_timestamp.h"
#include "utc_zone.h"

namespace kv::utc {

namespace {

struct LocalZoneState {
    std::mutex lock;
    bool built = false;
    bool tz_was_set = false;
    std::string tz_value;  // the "TZ" value the zone was built from
    Zone zone;
};

// Never destroyed: records written from exit handlers and late threads still
// ask for the local zone after static destructors have run.
LocalZoneState& local_zone_state() {
    static LocalZoneState* const state = new LocalZoneState;
    return *state;
}

void build_from_tz(const char* tz, Zone& zone) {
    if (*tz == '\0') {
        make_fixed_zone("GMT", 3, zone);
        return;
    }
    if (load_zone_file(tz, zone)) return;
    if (tz[0] != ':' && parse_tz_string(tz, zone)) return;
    // Last resort: the value itself names a zone at offset 0.
    make_fixed_zone(tz, strnlen(tz, kMaxAbbrevChars), zone);
}

void build_default(Zone& zone) {
    if (load_zone_file("localtime", zone)) return;
    if (load_zone_file("GMT", zone)) return;
    make_fixed_zone("GMT", 3, zone);
}

// Brings the zone up to date with "TZ"; the caller holds the lock.
void refresh(LocalZoneState& state) {
    const char* tz = std::getenv("TZ");
    if (tz != nullptr) {
        if (state.built && state.tz_was_set && state.tz_value == tz) return;
        build_from_tz(tz, state.zone);
        state.tz_value = tz;
        state.tz_was_set = true;
    } else {
        if (state.built && !state.tz_was_set) return;
        build_default(state.zone);
        state.tz_value.clear();
        state.tz_was_set = false;
    }
    state.built = true;
}

}  // namespace

}  // namespace kv::utc

using namespace kv::utc;

extern "C" int kv_utc_localzone(char* abbrev, std::size_t abbrev_size, long* tdf_seconds,
                                int* isdst, const kv_utc_t* ts) {
    Fields f;
    if (!read_timestamp(ts, f)) return -1;
    const std::int64_t seconds = seconds_since_1970(f.time);

    LocalZoneState& state = local_zone_state();
    std::lock_guard<std::mutex> guard(state.lock);
    refresh(state);
    const ZoneType& type = state.zone.type_at(seconds);
    if (tdf_seconds != nullptr) *tdf_seconds = type.utc_offset;
    if (isdst != nullptr) *isdst = type.is_dst ? 1 : 0;
    if (abbrev != nullptr && abbrev_size > 0) {
        const char* name = state.zone.abbreviation(type);
        const std::size_t n = strnlen(name, abbrev_size - 1);
        std::memcpy(abbrev, name, n);
        abbrev[n] = '\0';
    }
    return 0;
}
