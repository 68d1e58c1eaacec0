// Calendar arithmetic on Julian day numbers. Dates before 1582-10-15 are in
// the Julian calendar, dates from then on in the Gregorian calendar, as the
// timestamp's epoch is the first day of the Gregorian reform.
#ifndef KV_UTC_CALENDAR_H
#define KV_UTC_CALENDAR_H

#include <cstdint>

namespace kv::utc {

// Julian day number of 1582-10-15, the timestamp's day zero.
inline constexpr std::int64_t kGregorianReformJdn = 2299161;
// Julian day number of 1970-01-01.
inline constexpr std::int64_t kUnixEpochJdn = 2440588;

struct CivilDate {
    std::int64_t year;
    int month;  // 1-12
    int day;    // 1-31
    int yday;   // 0-365, days since 1 January of the same year
    int wday;   // 0-6 from Sunday
};

// The date of a Julian day number (not negative), in whichever calendar was
// in force that day.
CivilDate civil_from_jdn(std::int64_t jdn);

// Julian day number of a proleptic Gregorian date (year above -4800).
std::int64_t jdn_from_gregorian(std::int64_t year, int month, int day);

bool is_gregorian_leap_year(std::int64_t year);
int gregorian_days_in_month(std::int64_t year, int month);

}  // namespace kv::utc

#endif
