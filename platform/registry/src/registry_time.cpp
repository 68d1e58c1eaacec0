// The text forms of times and durations kept in the registry files.
#include <cstdio>
#include <cstdlib>

#include "kv/kv_registry.h"

namespace kvreg {
namespace {

// Reads exactly count digits starting at at: digits("2024-05", 5, 2) gives 5. A text that is too
// short is refused before any character is read. out may hold a partial number on failure.
bool digits(std::string_view text, size_t at, size_t count, int& out) {
    if (at + count > text.size()) return false;
    out = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        out = out * 10 + (text[i] - '0');
    }
    return true;
}

bool allDigits(std::string_view text, size_t maxLength) {
    if (text.empty() || text.size() > maxLength) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

// Accepts "@" with seconds since 1970, a date alone, or a date and time ending in Z. out is set
// only on success.
bool parseTimestamp(std::string_view text, std::time_t& out) {
    if (!text.empty() && text.front() == '@') {
        if (!allDigits(text.substr(1), 12)) return false;
        out = static_cast<std::time_t>(std::strtoll(std::string(text.substr(1)).c_str(), nullptr, 10));
        return true;
    }
    std::tm parts{};
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The size test has to come before text[4] and text[7], which would otherwise be read past the
    // end of a short text.
    if (!digits(text, 0, 4, year) || text.size() < 10 || text[4] != '-' || !digits(text, 5, 2, month) ||
        text[7] != '-' || !digits(text, 8, 2, day))
        return false;
    // A date alone keeps the zeros above and means midnight UTC. Anything longer must be exactly
    // 20 characters, so fractions and offsets are refused.
    if (text.size() != 10) {
        if (text.size() != 20 || text[10] != 'T' || !digits(text, 11, 2, hour) || text[13] != ':' ||
            !digits(text, 14, 2, minute) || text[16] != ':' || !digits(text, 17, 2, second) || text[19] != 'Z')
            return false;
    }
    // timegm would carry hour 25 into the next day, so ranges are checked first. A leap second,
    // 60, is refused.
    if (year < 1970 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59)
        return false;
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    // timegm reads the fields as UTC whatever the local zone, and normalises parts in place, so
    // the check below compares with day and month instead.
    const std::time_t when = timegm(&parts);
    // timegm moves 31 February on to March: such a date is refused.
    std::tm check{};
    gmtime_r(&when, &check);
    if (check.tm_mday != day || check.tm_mon != month - 1) return false;
    out = when;
    return true;
}

// For years 1970 to 9999 the result is the 20-character form parseTimestamp reads; "@0" comes out
// as 1970-01-01T00:00:00Z.
std::string formatTimestamp(std::time_t when) {
    std::tm parts{};
    gmtime_r(&when, &parts);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

// One number with at most one unit: "2h" is 7200, "90" is seconds, and "1h30m" is refused because
// the h stays among the digits.
bool parseDuration(std::string_view text, long& seconds) {
    long unit = 1;
    if (!text.empty()) {
        switch (text.back()) {
            case 's': unit = 1; break;
            case 'm': unit = 60; break;
            case 'h': unit = 3600; break;
            case 'd': unit = 86400; break;
            // Zero marks a last character that is no unit. It stays in the text, so "90" is kept
            // whole and "5x" fails the digit check.
            default: unit = 0; break;
        }
        if (unit != 0) text.remove_suffix(1);
        else unit = 1;
    }
    // Also refuses a unit without a number, since "d" leaves an empty text.
    if (!allDigits(text, 12)) return false;
    seconds = std::strtol(std::string(text).c_str(), nullptr, 10) * unit;
    return true;
}

}  // namespace kvreg
