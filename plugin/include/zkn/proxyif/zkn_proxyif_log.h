/* The interface's trace component "kvsarnik.proxy-if", registered once per
 * process with the trace registry. */
#ifndef ZKN_PROXYIF_LOG_H
#define ZKN_PROXYIF_LOG_H

#include <stdint.h>

class ZKNTrace;

class ZKNProxyIFLog {
public:
    static void initialize();
    static ZKNTrace* trace();
    static bool passes(uint32_t level);
    /* Level 7. Always 1, so it can sit in expressions. */
    static int fprintf(const char* file, int line, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    static int lfprintf(uint32_t level, const char* file, int line, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
};

#define ZKN_IFTRACE(...) ZKNProxyIFLog::fprintf(__FILE__, __LINE__, __VA_ARGS__)
#define ZKN_IFTRACE_L(level, ...) ZKNProxyIFLog::lfprintf((level), __FILE__, __LINE__, __VA_ARGS__)

#endif
