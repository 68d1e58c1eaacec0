/*
 * Parses login windows such as "mon-fri:0800-1800:utc" and decides whether a given moment falls
 * inside one. parseTimeOfDay turns the days into a bit mask, with bit 0 for Sunday, and the clock
 * times into minutes since midnight. allows then splits a time into weekday and minute, in UTC or
 * local time, and leaves the decision to contains.
 */
#include "kv/kv_time_of_day.h"

namespace kvreg {
namespace {

// The index equals tm_wday, so a parsed day and a broken-down time address the same bit. Names
// match in lower case only.
int dayIndex(std::string_view day) {
    static const char* names[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
    for (int i = 0; i < 7; ++i)
        if (day == names[i]) return i;
    return -1;
}

// "0830" reads as 830, then 8 * 60 + 30 = 510. "2400" is accepted as 1440 so that a window, whose
// end is exclusive, can run to the end of the day. On failure minute is left as it was.
bool parseClock(std::string_view text, int& minute) {
    if (text.size() != 4) return false;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    const int hours = value / 100, minutes = value % 100;
    if (minutes > 59 || hours > 24 || (hours == 24 && minutes != 0)) return false;
    minute = hours * 60 + minutes;
    return true;
}

}  // namespace

bool TimeOfDay::contains(int weekday, int minute) const {
    if (startMinute <= endMinute) {
        return (days & (1u << weekday)) != 0 && minute >= startMinute && minute < endMinute;
    }
    // A window past midnight belongs to the day it starts on.
    if (minute >= startMinute) return (days & (1u << weekday)) != 0;
    // Adding 6 modulo 7 steps back one day: for mon:2200-0600, Tuesday 0100 has weekday 2 and
    // tests bit 1, Monday.
    if (minute < endMinute) return (days & (1u << ((weekday + 6) % 7))) != 0;
    return false;
}

bool TimeOfDay::allows(std::time_t now) const {
    std::tm parts{};
    if (utc) gmtime_r(&now, &parts);
    else localtime_r(&now, &parts);
    return contains(parts.tm_wday, parts.tm_hour * 60 + parts.tm_min);
}

bool parseTimeOfDay(std::string_view text, TimeOfDay& tod, std::string& error) {
    // Clears whatever the caller passed in. After a failure tod may be partly filled, so use it
    // only when the result is true.
    tod = TimeOfDay{};
    tod.text = std::string(text);
    size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        error = "time of day is written <days>:<hhmm>-<hhmm>[:utc|:local]";
        return false;
    }
    std::string_view days = text.substr(0, colon);
    std::string_view rest = text.substr(colon + 1);
    std::string_view zone;
    if (size_t second = rest.find(':'); second != std::string_view::npos) {
        zone = rest.substr(second + 1);
        rest = rest.substr(0, second);
    }
    if (!zone.empty() && zone != "utc" && zone != "local") {
        error = "time zone must be utc or local";
        return false;
    }
    tod.utc = zone == "utc";
    tod.days = 0;
    if (days == "any") {
        tod.days = 0x7f;
    } else {
        size_t start = 0;
        // With <=, a trailing comma still yields one last empty item, which is refused as an
        // unknown day.
        while (start <= days.size()) {
            size_t comma = days.find(',', start);
            std::string_view item = days.substr(start, comma == std::string_view::npos ? days.npos : comma - start);
            size_t dash = item.find('-');
            int from = dayIndex(item.substr(0, dash));
            int to = dash == std::string_view::npos ? from : dayIndex(item.substr(dash + 1));
            if (from < 0 || to < 0) {
                error = "unknown day '" + std::string(item) + "'";
                return false;
            }
            // Walks forward round the week, so fri-mon sets bits 5, 6, 0 and 1. Testing after
            // setting makes a single day work too.
            for (int d = from;; d = (d + 1) % 7) {
                tod.days = static_cast<uint8_t>(tod.days | (1u << d));
                if (d == to) break;
            }
            if (comma == std::string_view::npos) break;
            start = comma + 1;
        }
    }
    size_t dash = rest.find('-');
    if (dash == std::string_view::npos || !parseClock(rest.substr(0, dash), tod.startMinute) ||
        !parseClock(rest.substr(dash + 1), tod.endMinute)) {
        error = "bad time range '" + std::string(rest) + "' (hhmm-hhmm)";
        return false;
    }
    // Equal ends would match no minute at all; a whole day is written 0000-2400.
    if (tod.startMinute == tod.endMinute) {
        error = "empty time range '" + std::string(rest) + "'";
        return false;
    }
    return true;
}

}  // namespace kvreg
