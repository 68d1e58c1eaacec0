// The three HTTP date forms, the RFC 1123 writer and the clock reading.
//
// HTTP dates are GMT by definition, so their broken-down form is turned
// into seconds as GMT (calendar arithmetic, as timegm does): no local zone,
// daylight-saving flag or cached offset takes part, and a date read just
// after a daylight-saving change is as exact as any other.
#include "http/http_date.h"

#include <sys/time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "kv/kv_utc.h"
#include "webcore/dvw_memory.h"

namespace {

constexpr const char* kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// "Sun, 06 Nov 1994 08:49:37 GMT" and its terminator.
constexpr size_t kTimeStrSize = 30;
constexpr size_t kTimeStrLength = 29;

// The local offset and the clock reading it was computed at; shared by all
// threads without a lock (a thread may see an offset another thread has
// just computed, which is as good).
std::atomic<int64_t> g_offsetMinutes{0};
std::atomic<int64_t> g_offsetComputedAt{0};
std::atomic<bool> g_offsetValid{false};
constexpr int64_t kOffsetLifetime = 3600;

// Month 1..12 of an exact three-letter name, or 0.
int monthNumber(const char* name) {
    for (int i = 0; i < 12; ++i) {
        if (std::strcmp(name, kMonthNames[i]) == 0) return i + 1;
    }
    return 0;
}

// Days from 1970-01-01 to the first of a month of the proleptic Gregorian
// calendar, by arithmetic alone (no library call on the request path).
int64_t daysToMonth(int64_t year, int month) {
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// Fields out of their usual range carry over, as in timegm.
bool toSeconds(int year, const char* monthName, int day, int hour, int minute, int second,
               int64_t* out) {
    const int month = monthNumber(monthName);
    if (month == 0) return false;
    *out = (daysToMonth(year, month) + day - 1) * 86400 + int64_t{hour} * 3600 + int64_t{minute} * 60 +
           second;
    return true;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Digits at fixed places, the common case, are read without sscanf; any
// other text in them goes the scanf way, which decides as always.
bool digitsAt(const char* text, size_t from, size_t count, int* value) {
    int v = 0;
    for (size_t i = from; i < from + count; ++i) {
        if (!isDigit(text[i])) return false;
        v = v * 10 + (text[i] - '0');
    }
    *value = v;
    return true;
}

bool wordAt(const char* text, size_t from, char* word) {
    for (size_t i = 0; i < 3; ++i) {
        const char c = text[from + i];
        if (c == ' ' || c == '\t' || c == '\0') return false;
        word[i] = c;
    }
    word[3] = '\0';
    return true;
}

// 'Sun Nov  6 08:49:37 1994'
bool readAsctime(const char* text, int64_t* out) {
    if (text[3] != ' ' || text[7] != ' ' || text[10] != ' ' || text[19] != ' ' || text[13] != ':' ||
        text[16] != ':')
        return false;
    char weekday[4] = {}, month[4] = {};
    int day = 0, hour = 0, minute = 0, second = 0, year = 0;
    const bool fixed = wordAt(text, 0, weekday) && wordAt(text, 4, month) &&
                       (digitsAt(text, 8, 2, &day) || (text[8] == ' ' && digitsAt(text, 9, 1, &day))) &&
                       digitsAt(text, 11, 2, &hour) && digitsAt(text, 14, 2, &minute) &&
                       digitsAt(text, 17, 2, &second) && digitsAt(text, 20, 4, &year);
    if (!fixed && std::sscanf(text, "%3s %3s %d %d:%d:%d %d", weekday, month, &day, &hour, &minute,
                              &second, &year) != 7)
        return false;
    return toSeconds(year, month, day, hour, minute, second, out);
}

// 'Sun, 06 Nov 1994 08:49:37 GMT'
bool readRfc1123(const char* text, int64_t* out) {
    if (text[3] != ',' || text[4] != ' ' || text[7] != ' ' || text[11] != ' ' || text[16] != ' ' ||
        text[25] != ' ' || text[19] != ':' || text[22] != ':' || std::strncmp(text + 26, "GMT", 3) != 0)
        return false;
    char weekday[4] = {}, month[4] = {};
    int day = 0, hour = 0, minute = 0, second = 0, year = 0;
    const bool fixed = wordAt(text, 0, weekday) && digitsAt(text, 5, 2, &day) && wordAt(text, 8, month) &&
                       digitsAt(text, 12, 4, &year) && digitsAt(text, 17, 2, &hour) &&
                       digitsAt(text, 20, 2, &minute) && digitsAt(text, 23, 2, &second);
    if (!fixed && std::sscanf(text, "%3s, %d %3s %d %d:%d:%d GMT", weekday, &day, month, &year, &hour,
                              &minute, &second) != 7)
        return false;
    return toSeconds(year, month, day, hour, minute, second, out);
}

// 'Sunday, 06-Nov-94 08:49:37 GMT'
bool readRfc850(const char* text, size_t length, int64_t* out) {
    const char* comma = std::strchr(text, ',');
    if (comma == nullptr) return false;
    const size_t n = static_cast<size_t>(comma - text);
    if (n < 6 || n > 9 || n + 24 > length) return false;
    if (text[n + 1] != ' ' || text[n + 4] != '-' || text[n + 8] != '-' || text[n + 11] != ' ' ||
        text[n + 14] != ':' || text[n + 17] != ':' || text[n + 20] != ' ' ||
        std::strncmp(text + n + 21, "GMT", 3) != 0)
        return false;
    char weekday[10] = {}, month[4] = {};
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    const bool fixed = text[0] != ' ' && text[0] != '\t' && wordAt(text, n + 5, month) &&
                       digitsAt(text, n + 2, 2, &day) && digitsAt(text, n + 9, 2, &year) &&
                       digitsAt(text, n + 12, 2, &hour) && digitsAt(text, n + 15, 2, &minute) &&
                       digitsAt(text, n + 18, 2, &second) &&
                       std::memchr(text, ' ', n) == nullptr && std::memchr(text, '\t', n) == nullptr;
    if (!fixed) {
        char format[48];
        std::snprintf(format, sizeof format, "%%%zus, %%d-%%3s-%%d %%d:%%d:%%d GMT", n);
        if (std::sscanf(text, format, weekday, &day, month, &year, &hour, &minute, &second) != 7)
            return false;
    }
    year += year < 70 ? 2000 : 1900;
    return toSeconds(year, month, day, hour, minute, second, out);
}

}  // namespace

int get_timeinfo(timeinfo_s_t* timeinfo) {
    struct timeval now {};
    if (kv_gettimeofday(&now) != 0) return -1;
    const int64_t seconds = static_cast<int64_t>(now.tv_sec);
    if (!g_offsetValid.load(std::memory_order_relaxed) ||
        seconds - g_offsetComputedAt.load(std::memory_order_relaxed) > kOffsetLifetime) {
        const time_t t = now.tv_sec;
        struct tm local {}, gmt {};
        localtime_r(&t, &local);
        gmtime_r(&t, &gmt);
        const int dayDiff = gmt.tm_yday - local.tm_yday;
        // Across a year boundary the day numbers jump by a whole year.
        int64_t hours = dayDiff > 1 ? -24 : dayDiff < -1 ? 24 : int64_t{dayDiff} * 24;
        hours += gmt.tm_hour - local.tm_hour;
        g_offsetMinutes.store(hours * 60 + (gmt.tm_min - local.tm_min), std::memory_order_relaxed);
        g_offsetComputedAt.store(seconds, std::memory_order_relaxed);
        g_offsetValid.store(true, std::memory_order_relaxed);
    }
    if (timeinfo != nullptr) {
        timeinfo->time = seconds;
        timeinfo->usec = static_cast<int64_t>(now.tv_usec);
        timeinfo->tzone = g_offsetMinutes.load(std::memory_order_relaxed);
    }
    return 0;
}

bool parse_http_date(const char* text, const timeinfo_s_t* timeinfo, int64_t* out) {
    int64_t dummy = -1;
    if (out == nullptr) out = &dummy;
    *out = -1;
    if (text == nullptr) return false;
    timeinfo_s_t local {};
    if (timeinfo == nullptr) {
        if (get_timeinfo(&local) != 0) return false;
        timeinfo = &local;
    }
    const size_t length = std::strlen(text);
    bool read = false;
    if (length == 24) {
        read = readAsctime(text, out);
    } else if (length == 29) {
        read = readRfc1123(text, out);
    } else if (length >= 30 && length <= 33) {
        read = readRfc850(text, length, out);
    }
    if (!read) *out = parsedate(text, timeinfo);
    return *out != -1;
}

char* gen_time_str(char* buffer, size_t bufferLength, int64_t time, size_t* length) {
    if (length != nullptr) *length = 0;
    if (buffer != nullptr && bufferLength < kTimeStrSize) return nullptr;
    const time_t t = static_cast<time_t>(time);
    struct tm gmt {};
    if (gmtime_r(&t, &gmt) == nullptr) return nullptr;
    const long year = static_cast<long>(gmt.tm_year) + 1900;
    char* out = buffer != nullptr ? buffer : static_cast<char*>(xmalloc(kTimeStrSize));
    const int n = std::snprintf(out, kTimeStrSize, "%s, %02d %s %04ld %02d:%02d:%02d GMT",
                                kDayNames[gmt.tm_wday], gmt.tm_mday, kMonthNames[gmt.tm_mon], year,
                                gmt.tm_hour, gmt.tm_min, gmt.tm_sec);
    if (length != nullptr) *length = n > 0 ? static_cast<size_t>(n) : 0;
    // "%04ld" writes a negative year in four characters too: check the year.
    if (n != static_cast<int>(kTimeStrLength) || year < 0 || year > 9999) {
        if (buffer == nullptr) free(out);
        return nullptr;
    }
    return out;
}

unsigned long lib_setup() {
    // The date grammar keeps its working values per call, so parsing needs
    // no lock; the offset cache is atomic. Nothing can fail here.
    return 0;
}
