// Look-up of the type in force at a time, and the fixed zone used when nothing
// better can be built.
#include <algorithm>
#include <cstring>
#include <limits>

#include "utc_zone.h"

namespace kv::utc {

const ZoneType& Zone::type_at(std::int64_t seconds) const {
    if (transition_count > 0 && seconds >= std::numeric_limits<std::int32_t>::min() &&
        seconds <= std::numeric_limits<std::int32_t>::max() && seconds >= transition_times[0]) {
        const std::int32_t* end = transition_times + transition_count;
        const std::int32_t* after = std::upper_bound(transition_times, end, static_cast<std::int32_t>(seconds));
        return types[transition_types[(after - transition_times) - 1]];
    }
    // Before the first transition, or where transitions cannot say: the first
    // standard-time type.
    for (int i = 0; i < type_count; ++i)
        if (!types[i].is_dst) return types[i];
    return types[0];
}

void make_fixed_zone(const char* name, std::size_t length, Zone& out) {
    out = Zone{};
    length = std::min<std::size_t>(length, kMaxAbbrevChars);
    std::memcpy(out.chars, name, length);
    out.chars[length] = '\0';
    out.char_count = static_cast<int>(length) + 1;
    out.type_count = 1;
    out.types[0] = ZoneType{0, false, 0, false};
}

}  // namespace kv::utc
