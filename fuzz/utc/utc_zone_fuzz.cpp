// Feeds arbitrary bytes to the zone-file reader and, as text, to the TZ-string
// parser; a zone either parser accepts must answer look-ups safely.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "utc_zone.h"

namespace {

void exercise(const kv::utc::Zone& zone) {
    for (std::int64_t t : {std::int64_t{-3000000000LL}, std::int64_t{-1}, std::int64_t{0},
                           std::int64_t{1000000000}, std::int64_t{2147483647},
                           std::int64_t{5000000000LL}}) {
        const kv::utc::ZoneType& type = zone.type_at(t);
        volatile std::size_t length = std::strlen(zone.abbreviation(type));
        (void)length;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kv::utc::Zone zone;
    if (kv::utc::parse_zone_data(data, size, zone)) exercise(zone);

    const std::string text(reinterpret_cast<const char*>(data), size);
    kv::utc::Zone parsed;
    if (kv::utc::parse_tz_string(text.c_str(), parsed)) exercise(parsed);
    return 0;
}
