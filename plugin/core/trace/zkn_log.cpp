// The base log: code-set handling, formatting, the line layout and the
// time stamp.
#include "zkn/zkn_log.h"

#include <pthread.h>
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "kv/kv_safe_path.h"
#include "kv/zkn_svc_support.h"
#include "zkn/zkn_converters.h"
#include "zkn/zkn_printf.h"

// The names are padded to seven characters so that the columns line up. Severity 7, for instance,
// gives "TRACE 4"; a value outside 0 to 12 is shown as "TRACE 9" instead of reading past the
// table.
const char* ZKNLog::severityName(ZKNLogSeverity severity) {
    static const char* const kNames[] = {"INFO   ",  "WARNING", "ERROR  ", "TRACE 0", "TRACE 1",
                                         "TRACE 2",  "TRACE 3", "TRACE 4", "TRACE 5", "TRACE 6",
                                         "TRACE 7",  "TRACE 8", "TRACE 9"};
    int i = static_cast<int>(severity);
    return i >= 0 && i <= 12 ? kNames[i] : "TRACE 9";
}

// The zone suffix states the real offset of the local time, so that a line
// written away from UTC still names the moment it was written.
void ZKNLog::getTimeString(char* buffer) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    time_t seconds = tv.tv_sec;
    struct tm local;
    // The re-entrant form fills a local structure, where localtime() would share one among
    // threads.
    localtime_r(&seconds, &local);
    long offset = local.tm_gmtoff;
    char sign = offset < 0 ? '-' : '+';
    // The sign is split off first so that the divisions work on a positive number: -12600 seconds
    // becomes '-', 12600 / 3600 = 3 and 12600 / 60 % 60 = 30, written as -03:30.
    if (offset < 0) offset = -offset;
    // The result is 29 characters and the ending null, so the caller's buffer must hold 30 bytes.
    // The remainders by 10000 and 100 keep year and zone hours within their widths.
    snprintf(buffer, 30, "%4.4u-%2.2u-%2.2u-%2.2u:%2.2u:%2.2u.%3.3u%c%2.2u:%2.2u",
             static_cast<unsigned>(local.tm_year + 1900) % 10000, static_cast<unsigned>(local.tm_mon + 1),
             static_cast<unsigned>(local.tm_mday), static_cast<unsigned>(local.tm_hour),
             static_cast<unsigned>(local.tm_min), static_cast<unsigned>(local.tm_sec),
             static_cast<unsigned>(tv.tv_usec / 1000), sign, static_cast<unsigned>(offset / 3600 % 100),
             static_cast<unsigned>(offset / 60 % 60));
}

int ZKNLog::writeLine(FILE* stream, ZKNLogSeverity severity, const char* file, uint32_t line, const char* component,
                      const ZKNStringRefT<char>& text) {
    char stamp[30];
    getTimeString(stamp);
    // The whole line goes out in one call, so lines of several threads do not mix within the
    // stream. The text is bounded by its length and needs no ending null.
    return fprintf(stream, "%s %s %s %s %u %8u %lx %.*s\n", stamp, component != nullptr ? component : "",
                   severityName(severity), file != nullptr ? file : "", line, static_cast<unsigned>(getpid()),
                   static_cast<unsigned long>(pthread_self()), text.getLen(), text.getData());
}

// Takes UTF-8 text. A log that wants UTF-8 gets it unchanged, any other gets it in the local code
// page; if the conversion fails, the unconverted text is logged rather than lost.
void ZKNLog::log(ZKNLogSeverity severity, const char* file, uint32_t line, const char* component,
                 const ZKNStringRef& text) {
    if (m_utf8_output) {
        logImpl(severity, file, line, component, text);
        return;
    }
    // The reference given to logImpl() points into this string, so it has to live until that call
    // returns.
    ZKNString local;
    ZKNUTF8ToCPConverter to_local(zknsvc_get_local_code_page());
    if (to_local.doAppend(local, text.getData(), text.getLen()) == 0)
        logImpl(severity, file, line, component, ZKNStringRef(local.getData(), local.getLen()));
    else
        logImpl(severity, file, line, component, text);
}

// The mirror case for text in the local code page: here the log that wants UTF-8 needs the
// conversion, with the same fallback to the unconverted text.
void ZKNLog::log(ZKNLogSeverity severity, const char* file, uint32_t line, const char* component,
                 const ZKNLCPStringRef& text) {
    if (!m_utf8_output) {
        logImpl(severity, file, line, component, text);
        return;
    }
    ZKNString utf8;
    ZKNCPToUTF8Converter to_utf8(zknsvc_get_local_code_page());
    if (to_utf8.doAppend(utf8, text.getData(), text.getLen()) == 0)
        logImpl(severity, file, line, component, ZKNStringRef(utf8.getData(), utf8.getLen()));
    else
        logImpl(severity, file, line, component, text);
}

void ZKNLog::log(ZKNLogSeverity severity, const char* file, uint32_t line, const char* component, const char* text,
                 int length) {
    log(severity, file, line, component, ZKNStringRef(text, length));
}

void ZKNLog::logLCP(ZKNLogSeverity severity, const char* file, uint32_t line, const char* component,
                    const char* text, int length) {
    log(severity, file, line, component, ZKNLCPStringRef(text, length));
}

// Formats into an allocated buffer, logs it by length and frees it. A negative result of the
// formatter is returned with nothing logged; success is 0, not the number of characters. The
// caller still has to end args.
int ZKNLog::flog(ZKNLogSeverity severity, const char* file, uint32_t line, const char* component, const char* format,
                 va_list args) {
    char* text = nullptr;
    int n = zkn_vasprintf_utf8(&text, format, args);
    if (n < 0) return n;
    log(severity, file, line, component, text, n);
    zkn_asprintf_free(text);
    return 0;
}

int ZKNLog::flog(ZKNLogSeverity severity, const char* file, uint32_t line, const char* component, const char* format,
                 ...) {
    va_list args;
    va_start(args, format);
    // Passing a va_list selects the overload above, since an ellipsis is the weakest match;
    // without that overload this call would recurse into itself.
    int rc = flog(severity, file, line, component, format, args);
    va_end(args);
    return rc;
}

int ZKNLog::flogLCP(ZKNLogSeverity severity, const char* file, uint32_t line, const char* component,
                    const char* format, va_list args) {
    char* text = nullptr;
    int n = zkn_vasprintf_lcp(&text, format, args);
    if (n < 0) return n;
    // The text was formatted in the local code page, so it must take the LCP path; log() would
    // treat it as UTF-8 and convert it the wrong way.
    logLCP(severity, file, line, component, text, n);
    zkn_asprintf_free(text);
    return 0;
}

int ZKNLog::flogLCP(ZKNLogSeverity severity, const char* file, uint32_t line, const char* component,
                    const char* format, ...) {
    va_list args;
    va_start(args, format);
    int rc = flogLCP(severity, file, line, component, format, args);
    va_end(args);
    return rc;
}

void ZKNLog::logImpl(ZKNLogSeverity severity, const char* file, uint32_t line, const char* component,
                     const ZKNStringRefT<char>& text) {
    writeLine(stdout, severity, file, line, component, text);
}

void ZKNSvcLog::logImpl(ZKNLogSeverity severity, const char* file, uint32_t line, const char*,
                        const ZKNStringRefT<char>& text) {
    // INFO, WARNING and ERROR do not go to the debug service. The test has to precede the
    // subtraction below, which would wrap to a huge unsigned level for them.
    if (severity < ZKN_LOG_TRACE0 || m_handle == nullptr) return;
    unsigned level = static_cast<unsigned>(severity) - 3;
    // The level is asked for at each line, so a change in the service takes effect without telling
    // this log. Severity 7 means level 4 and is written if the service's level is 4 or more.
    if (static_cast<unsigned>(kv_svc__debug_fillin2(m_handle, m_subcomponent)) < level) return;
    // The text is passed as an argument and not as the format, so percent signs in it stay as they
    // are.
    kv_svc__debug_withfile(m_handle, file, static_cast<int>(line), m_subcomponent, level, "%.*s", text.getLen(),
                           text.getData());
}

ZKNFileLog::~ZKNFileLog() {
    if (m_stream != nullptr) fclose(m_stream);
}

// Can be called again to change files: the old stream is closed first, and a null path merely
// closes. After a failed open the stream is null and logImpl() drops its lines.
void ZKNFileLog::open(const char* path) {
    if (m_stream != nullptr) fclose(m_stream);
    // A trace file lies where the logs do: not written through a link or a
    // second name another account planted there.
    m_stream = path != nullptr ? kv_safe_fopen(path, "a", nullptr) : nullptr;
    // Without buffering each line is handed to the system as it is written, so the last lines are
    // not lost in a buffer if the process dies.
    if (m_stream != nullptr) setvbuf(m_stream, nullptr, _IONBF, 0);
}

void ZKNFileLog::logImpl(ZKNLogSeverity severity, const char* file, uint32_t line, const char* component,
                         const ZKNStringRefT<char>& text) {
    if (m_stream != nullptr) writeLine(m_stream, severity, file, line, component, text);
}
