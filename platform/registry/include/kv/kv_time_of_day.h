// A weekly time-of-day window ("mon-fri:0800-1800:utc"): the hours of the
// week in which a protected object may be used, or a user may log in.
#ifndef KV_TIME_OF_DAY_H
#define KV_TIME_OF_DAY_H

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace kvreg {

struct TimeOfDay {
    uint8_t days = 0x7f;  // bit 0 Sunday ... bit 6 Saturday
    int startMinute = 0;  // inclusive
    int endMinute = 0;    // exclusive; a window may wrap past midnight
    bool utc = false;
    std::string text;  // as written
    bool contains(int weekday, int minute) const;
    // Whether the moment lies inside the window (local time unless utc).
    bool allows(std::time_t now) const;
};

// <days>:<hhmm>-<hhmm>[:utc|:local]; days "any" or a comma list of "mon" or
// ranges "mon-fri". false with a description of what is wrong.
bool parseTimeOfDay(std::string_view text, TimeOfDay& tod, std::string& error);

}  // namespace kvreg

#endif
