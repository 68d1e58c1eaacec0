// Parser of POSIX TZ strings: "STD offset [DST [offset] [,rule,rule]]".
// With both rules the transitions of 1970 to 2037 are computed; a daylight
// zone without rules borrows the transitions of the zone file "posixrules",
// moved to its own offsets.
#include <cstring>
#include <limits>

#include "utc_calendar.h"
#include "utc_zone.h"

namespace kv::utc {

namespace {

constexpr int kSecondsPerDay = 86400;
constexpr int kDefaultRuleTime = 7200;  // 02:00:00 local time
constexpr int kNumberCap = 1000000;     // keeps digit runs from overflowing

enum class RuleKind { kJulianNoLeap, kDayOfYear, kMonthWeekDay };

struct Rule {
    RuleKind kind;
    int day = 0;    // J: 1-365; bare: 0-365; M: weekday 0-6
    int week = 0;   // M: 1-5, 5 = last
    int month = 0;  // M: 1-12
    int time = kDefaultRuleTime;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A zone name runs up to a digit, ",", "-", "+" or the end.
bool parse_name(const char*& p, const char*& name, std::size_t& length) {
    name = p;
    while (*p != '\0' && !is_digit(*p) && *p != ',' && *p != '-' && *p != '+') ++p;
    length = static_cast<std::size_t>(p - name);
    return length >= 3;
}

bool parse_number(const char*& p, int min, int max, int& value) {
    if (!is_digit(*p)) return false;
    int n = 0;
    while (is_digit(*p)) {
        if (n < kNumberCap) n = n * 10 + (*p - '0');
        ++p;
    }
    if (n < min || n > max) return false;
    value = n;
    return true;
}

// hh[:mm[:ss]] in seconds, hours 0-24.
bool parse_clock(const char*& p, int& seconds) {
    int hours = 0, minutes = 0, secs = 0;
    if (!parse_number(p, 0, 24, hours)) return false;
    if (*p == ':') {
        ++p;
        if (!parse_number(p, 0, 59, minutes)) return false;
        if (*p == ':') {
            ++p;
            if (!parse_number(p, 0, 59, secs)) return false;
        }
    }
    seconds = hours * 3600 + minutes * 60 + secs;
    return true;
}

// [+|-]hh[:mm[:ss]]; the written offset counts west of UTC, so the result,
// seconds east of UTC, has the opposite sign.
bool parse_offset(const char*& p, std::int32_t& utc_offset) {
    bool east = false;
    if (*p == '+' || *p == '-') {
        east = *p == '-';
        ++p;
    }
    int seconds = 0;
    if (!parse_clock(p, seconds)) return false;
    utc_offset = east ? seconds : -seconds;
    return true;
}

bool parse_rule(const char*& p, Rule& rule) {
    if (*p == 'J') {
        ++p;
        rule.kind = RuleKind::kJulianNoLeap;
        if (!parse_number(p, 1, 365, rule.day)) return false;
    } else if (*p == 'M') {
        ++p;
        rule.kind = RuleKind::kMonthWeekDay;
        if (!parse_number(p, 1, 12, rule.month) || *p++ != '.') return false;
        if (!parse_number(p, 1, 5, rule.week) || *p++ != '.') return false;
        if (!parse_number(p, 0, 6, rule.day)) return false;
    } else {
        rule.kind = RuleKind::kDayOfYear;
        if (!parse_number(p, 0, 365, rule.day)) return false;
    }
    if (*p == '/') {
        ++p;
        if (!parse_clock(p, rule.time)) return false;
    }
    return true;
}

// Local clock seconds since 1970 at which `rule` fires in `year`.
std::int64_t rule_local_time(const Rule& rule, int year) {
    const std::int64_t new_year = jdn_from_gregorian(year, 1, 1);  // day number of 1 January
    std::int64_t day = 0;                                          // days after it
    switch (rule.kind) {
        case RuleKind::kJulianNoLeap:
            day = rule.day - 1;
            if (is_gregorian_leap_year(year) && rule.day >= 60) ++day;
            break;
        case RuleKind::kDayOfYear:
            day = rule.day;
            break;
        case RuleKind::kMonthWeekDay: {
            const std::int64_t first = jdn_from_gregorian(year, rule.month, 1);
            const int first_wday = static_cast<int>((first + 1) % 7);
            int mday = 1 + (rule.day - first_wday + 7) % 7 + (rule.week - 1) * 7;
            const int month_days = gregorian_days_in_month(year, rule.month);
            while (mday > month_days) mday -= 7;
            day = first - new_year + (mday - 1);
            break;
        }
    }
    return (new_year - kUnixEpochJdn + day) * kSecondsPerDay + rule.time;
}

bool fits_int32(std::int64_t v) {
    return v >= std::numeric_limits<std::int32_t>::min() &&
           v <= std::numeric_limits<std::int32_t>::max();
}

void add_transition(Zone& zone, std::int64_t when, unsigned char type) {
    if (!fits_int32(when) || zone.transition_count >= kMaxTransitions) return;
    zone.transition_times[zone.transition_count] = static_cast<std::int32_t>(when);
    zone.transition_types[zone.transition_count] = type;
    ++zone.transition_count;
}

void compute_rule_transitions(Zone& zone, const Rule& start, const Rule& end) {
    const std::int32_t std_offset = zone.types[0].utc_offset;
    const std::int32_t dst_offset = zone.types[1].utc_offset;
    for (int year = kFirstRuleYear; year <= kLastRuleYear; ++year) {
        // Daylight time starts by the standard clock and ends by the daylight clock.
        const std::int64_t dst_from = rule_local_time(start, year) - std_offset;
        const std::int64_t dst_until = rule_local_time(end, year) - dst_offset;
        if (dst_from < dst_until) {
            add_transition(zone, dst_from, 1);
            add_transition(zone, dst_until, 0);
        } else {
            add_transition(zone, dst_until, 0);
            add_transition(zone, dst_from, 1);
        }
    }
}

// Takes the transitions of "posixrules" and moves each one so that it falls
// at the same local clock time under this zone's offsets.
bool borrow_posix_rules(Zone& zone) {
    Zone rules;
    if (!load_zone_file("posixrules", rules) || rules.transition_count == 0) return false;
    int first_std = -1, first_dst = -1;
    for (int i = 0; i < rules.type_count; ++i) {
        if (!rules.types[i].is_dst && first_std < 0) first_std = i;
        if (rules.types[i].is_dst && first_dst < 0) first_dst = i;
    }
    if (first_std < 0 || first_dst < 0) return false;

    const std::int64_t our_std = zone.types[0].utc_offset;
    const std::int64_t our_dst = zone.types[1].utc_offset;
    std::int64_t their_std = rules.types[first_std].utc_offset;
    std::int64_t their_previous = their_std;
    bool previous_dst = false;
    for (int i = 0; i < rules.transition_count; ++i) {
        const ZoneType& next = rules.types[rules.transition_types[i]];
        std::int64_t when = rules.transition_times[i];
        if (next.is_std)
            when += their_std - our_std;  // the rule was written in standard time
        else
            when += their_previous - (previous_dst ? our_dst : our_std);
        add_transition(zone, when, next.is_dst ? 1 : 0);
        their_previous = next.utc_offset;
        previous_dst = next.is_dst;
        if (!next.is_dst) their_std = next.utc_offset;
    }
    return zone.transition_count > 0;
}

}  // namespace

bool parse_tz_string(const char* value, Zone& out) {
    if (value == nullptr) return false;
    const char* p = value;
    const char* std_name = nullptr;
    std::size_t std_len = 0;
    std::int32_t std_offset = 0;
    if (!parse_name(p, std_name, std_len) || !parse_offset(p, std_offset)) return false;

    Zone zone;
    zone.types[0] = ZoneType{std_offset, false, 0, false};
    zone.type_count = 1;
    if (*p == '\0') {
        if (std_len + 1 > sizeof zone.chars) return false;
        std::memcpy(zone.chars, std_name, std_len);
        zone.chars[std_len] = '\0';
        zone.char_count = static_cast<int>(std_len) + 1;
        out = zone;
        return true;
    }

    const char* dst_name = nullptr;
    std::size_t dst_len = 0;
    if (!parse_name(p, dst_name, dst_len)) return false;
    std::int32_t dst_offset = std_offset + 3600;
    if (*p != '\0' && *p != ',' && !parse_offset(p, dst_offset)) return false;
    // Both names with their NULs must fit the abbreviation characters.
    if (std_len + 1 + dst_len + 1 > sizeof zone.chars) return false;
    std::memcpy(zone.chars, std_name, std_len);
    zone.chars[std_len] = '\0';
    std::memcpy(zone.chars + std_len + 1, dst_name, dst_len);
    zone.chars[std_len + 1 + dst_len] = '\0';
    zone.char_count = static_cast<int>(std_len + 1 + dst_len + 1);
    zone.types[1] = ZoneType{dst_offset, true, static_cast<int>(std_len) + 1, false};
    zone.type_count = 2;

    if (*p == '\0') {
        if (!borrow_posix_rules(zone)) return false;
    } else {
        Rule start, end;
        if (*p++ != ',' || !parse_rule(p, start)) return false;
        if (*p++ != ',' || !parse_rule(p, end)) return false;
        if (*p != '\0') return false;
        compute_rule_transitions(zone, start, end);
    }
    out = zone;
    return true;
}

}  // namespace kv::utc
