// The configuration component's messages: errors, warnings and notices go
// through its serviceability handle, whose routing sends them to standard
// output and to the program's message log.
#ifndef WEBCFG_LOG_H
#define WEBCFG_LOG_H

#include "dvweb/runtime_msg.h"
#include "kv/kv_svc.h"
#include "wcf_msgs.h"

namespace webcfg {

// A message code with the place that raises it, so that a record names the
// caller's file and line rather than these helpers'. The builtins, not
// std::source_location: the fuzzers' clang has no source_location with this
// standard library.
struct RaisedAt {
    RaisedAt(unsigned long c, const char* file = __builtin_FILE(), int line = __builtin_LINE())
        : code(c), file(file), line(line) {}
    unsigned long code;
    const char* file;
    int line;
};

template <typename... Args>
void logAt(unsigned int severity, RaisedAt raised, Args... args) {
    kv_svc_printf_cs_withfile(dvweb_cfg_svc_handle, "UTF8", raised.file,
                              raised.line, "", wcf_s_common, severity, raised.code, args...);
}

template <typename... Args>
void logError(RaisedAt raised, Args... args) {
    logAt(svc_c_sev_error, raised, args...);
}
template <typename... Args>
void logWarning(RaisedAt raised, Args... args) {
    logAt(svc_c_sev_warning, raised, args...);
}
template <typename... Args>
void logNotice(RaisedAt raised, Args... args) {
    logAt(svc_c_sev_notice, raised, args...);
}

}  // namespace webcfg

#endif
