// The trace of the certificate-mapping module: lines go to the trace
// component "kv.cas.certmap" once it is registered, else to standard
// output when the module's debug level reaches the line's level. Levels: 9
// entry and exit, 5 attribute dumps and documents, 3 rule results, 1
// failures.
#ifndef DVW_TRACE_HELPER_H
#define DVW_TRACE_HELPER_H

#include <cstdarg>

struct kv_trace_component_public;

class DVWTraceHelper {
public:
    DVWTraceHelper(const char* file, int line, int level) : file_(file), line_(line), level_(level) {}
    void trace(const char* format, ...) const __attribute__((format(printf, 2, 3)));

    // The module's state the helper reads.
    static void setComponent(kv_trace_component_public* component);
    static kv_trace_component_public* component();
    static void setDebugLevel(int level);
    static int debugLevel();
    // Whether a line of the level is written at all (to skip costly dumps).
    static bool enabled(int level);

private:
    const char* file_;
    int line_;
    int level_;
};

#define DVW_TRACE(level, ...) DVWTraceHelper(__FILE__, __LINE__, level).trace(__VA_ARGS__)

// A failure the administrator must see: the status and its text on the
// module's error output, and a trace line at level 1.
void dvw_log_status(unsigned long status, const char* format, ...) __attribute__((format(printf, 2, 3)));

#endif
