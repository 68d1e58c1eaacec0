/* Logs: lines of a severity from a component with the source position,
 * brought into the code set the writer wants. The base writes to standard
 * output; the service log writes trace lines to a serviceability
 * sub-component, the file log appends to a file. */
#ifndef ZKN_LOG_H
#define ZKN_LOG_H

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>

#include "kv/kv_svc.h"
#include "zkn/zkn_strings.h"

enum ZKNLogSeverity {
    ZKN_LOG_INFO = 0,
    ZKN_LOG_WARNING = 1,
    ZKN_LOG_ERROR = 2,
    ZKN_LOG_TRACE0 = 3,
    ZKN_LOG_TRACE9 = 12
};

class ZKNLog {
public:
    explicit ZKNLog(bool utf8_output = true) : m_utf8_output(utf8_output) {}
    virtual ~ZKNLog() = default;

    virtual void log(ZKNLogSeverity severity, const char* file, uint32_t line, const char* component,
                     const ZKNStringRef& text);
    virtual void log(ZKNLogSeverity severity, const char* file, uint32_t line, const char* component,
                     const ZKNLCPStringRef& text);
    virtual void log(ZKNLogSeverity severity, const char* file, uint32_t line, const char* component,
                     const char* text, int length);
    virtual void logLCP(ZKNLogSeverity severity, const char* file, uint32_t line, const char* component,
                        const char* text, int length);
    virtual int flog(ZKNLogSeverity severity, const char* file, uint32_t line, const char* component,
                     const char* format, va_list args);
    virtual int flog(ZKNLogSeverity severity, const char* file, uint32_t line, const char* component,
                     const char* format, ...);
    virtual int flogLCP(ZKNLogSeverity severity, const char* file, uint32_t line, const char* component,
                        const char* format, va_list args);
    virtual int flogLCP(ZKNLogSeverity severity, const char* file, uint32_t line, const char* component,
                        const char* format, ...);
    virtual void logImpl(ZKNLogSeverity severity, const char* file, uint32_t line, const char* component,
                         const ZKNStringRefT<char>& text);

    /* Local time, "YYYY-MM-DD-hh:mm:ss.mmm+hh:mm" with the real offset;
     * 29 characters and a NUL. */
    static void getTimeString(char* buffer);
    /* The seven-character name of a severity. */
    static const char* severityName(ZKNLogSeverity severity);

protected:
    /* The line the base and the file log write, or -1. */
    static int writeLine(FILE* stream, ZKNLogSeverity severity, const char* file, uint32_t line,
                         const char* component, const ZKNStringRefT<char>& text);

    bool m_utf8_output;
};

class ZKNSvcLog : public ZKNLog {
public:
    ZKNSvcLog(kv_svc_handle_t handle, uint32_t subcomponent)
        : ZKNLog(false), m_handle(handle), m_subcomponent(subcomponent) {}
    void logImpl(ZKNLogSeverity severity, const char* file, uint32_t line, const char* component,
                 const ZKNStringRefT<char>& text) override;

private:
    kv_svc_handle_t m_handle;
    uint32_t m_subcomponent;
};

class ZKNFileLog : public ZKNLog {
public:
    ZKNFileLog() : ZKNLog(false), m_stream(nullptr) {}
    explicit ZKNFileLog(const char* path) : ZKNFileLog() { open(path); }
    explicit ZKNFileLog(const ZKNLCPStringRef& path) : ZKNFileLog() { open(path.getNullTermData()); }
    ~ZKNFileLog() override;
    ZKNFileLog(const ZKNFileLog&) = delete;
    ZKNFileLog& operator=(const ZKNFileLog&) = delete;
    /* Appends, unbuffered; when opening fails lines are dropped. */
    void open(const char* path);
    void logImpl(ZKNLogSeverity severity, const char* file, uint32_t line, const char* component,
                 const ZKNStringRefT<char>& text) override;

private:
    FILE* m_stream;
};

#endif
