// The distributed-session module's trace lines (its module trace
// component) and the sub-component of its messages. Cookie values, session
// identifiers as cookies carry them and data values are never traced.
#ifndef ZKN_DSESS_TRACE_H
#define ZKN_DSESS_TRACE_H

#include "zkn/zkn_trace.h"

enum { kDSessSvc = 6 };

/* Written in place of a secret. */
inline constexpr const char* kDSessHidden = "<hidden>";

#define DSESS_TRACE(level, ...)                                                            \
    do {                                                                                   \
        if (trace() != nullptr) trace()->ftrace(level, __FILE__, __LINE__, __VA_ARGS__);   \
    } while (0)

#endif
