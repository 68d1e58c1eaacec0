// HTTP dates: reading the three HTTP forms (RFC 1123, RFC 850, asctime) with
// a fall-back to a grammar of free-form dates, writing the RFC 1123 form,
// and reading the clock with the local offset from GMT.
#ifndef HTTP_HTTP_DATE_H
#define HTTP_HTTP_DATE_H

#include <cstddef>
#include <cstdint>

struct timeinfo_s_t {
    int64_t time;   // seconds since 1970-01-01 00:00:00 GMT
    int64_t usec;   // microseconds within that second
    int64_t tzone;  // minutes of GMT minus local time (positive west)
};

// True when the text is a date; *out gets its seconds since the epoch, or
// -1. `timeinfo` (may be null: the clock is read) is the reference for
// dates that leave parts out.
bool parse_http_date(const char* text, const timeinfo_s_t* timeinfo, int64_t* out);
// The free-form grammar alone: seconds since the epoch or -1.
int64_t parsedate(const char* text, const timeinfo_s_t* timeinfo);
// Writes "Sun, 06 Nov 1994 08:49:37 GMT" into the buffer (at least 30
// bytes; null: a new one from xmalloc that the caller frees). Null when the
// buffer is short or the year has no four digits. *length gets the count.
char* gen_time_str(char* buffer, size_t bufferLength, int64_t time, size_t* length);
// 0, or -1 when the clock cannot be read.
int get_timeinfo(timeinfo_s_t* timeinfo);
// Start-up of the date services; 0 or a failure status.
unsigned long lib_setup();

#endif
