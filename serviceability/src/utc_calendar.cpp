// Conversions between Julian day numbers and calendar dates, using the
// integer forms of the classic day-number formulas (valid for day numbers
// from 0 and years above -4800, which covers every timestamp).
#include "utc_calendar.h"

namespace kv::utc {

namespace {

std::int64_t jdn_from_julian(std::int64_t year, int month, int day) {
    const std::int64_t a = (14 - month) / 12;
    const std::int64_t y = year + 4800 - a;
    const std::int64_t m = month + 12 * a - 3;
    return day + (153 * m + 2) / 5 + 365 * y + y / 4 - 32083;
}

// The calendar in force on 1 January of `year`: the Julian one up to 1582.
std::int64_t jdn_of_new_year(std::int64_t year) {
    return year <= 1582 ? jdn_from_julian(year, 1, 1) : jdn_from_gregorian(year, 1, 1);
}

}  // namespace

std::int64_t jdn_from_gregorian(std::int64_t year, int month, int day) {
    const std::int64_t a = (14 - month) / 12;
    const std::int64_t y = year + 4800 - a;
    const std::int64_t m = month + 12 * a - 3;
    return day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
}

CivilDate civil_from_jdn(std::int64_t jdn) {
    std::int64_t f = jdn + 1401;
    if (jdn >= kGregorianReformJdn) f += (((4 * jdn + 274277) / 146097) * 3) / 4 - 38;
    const std::int64_t e = 4 * f + 3;
    const std::int64_t g = (e % 1461) / 4;
    const std::int64_t h = 5 * g + 2;
    CivilDate d{};
    d.day = static_cast<int>((h % 153) / 5 + 1);
    d.month = static_cast<int>((h / 153 + 2) % 12 + 1);
    d.year = e / 1461 - 4716 + (14 - d.month) / 12;
    d.yday = static_cast<int>(jdn - jdn_of_new_year(d.year));
    d.wday = static_cast<int>((jdn + 1) % 7);
    return d;
}

bool is_gregorian_leap_year(std::int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int gregorian_days_in_month(std::int64_t year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && is_gregorian_leap_year(year)) return 29;
    return kDays[month - 1];
}

}  // namespace kv::utc
