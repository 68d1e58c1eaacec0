// The distributed-session module's trace lines (its module trace
// component) and the sub-component of its messages. Cookie values, session
// identifiers as cookies carry them and data values are never traced; the
// server's own identifier of a session names it to the server without
// the cookie, so a trace shows only its digest.
#ifndef ZKN_DSESS_TRACE_H
#define ZKN_DSESS_TRACE_H

#include <string.h>

#include <string>

#include "zkn/module/zkn_secret_fingerprint.h"
#include "zkn/zkn_trace.h"

enum { kDSessSvc = 6 };

/* Written in place of a secret. */
inline constexpr const char* kDSessHidden = "<hidden>";

/* What a trace shows for the server's identifier of a session. */
inline std::string dsessTraced(const char* internalId) {
    return zkn_secret_fingerprint(internalId, internalId != nullptr ? strlen(internalId) : 0);
}

#define DSESS_TRACE(level, ...)                                      \
    do {                                                             \
        if (trace() != nullptr && trace()->passes(level))            \
            trace()->ftrace(level, __FILE__, __LINE__, __VA_ARGS__); \
    } while (0)

#endif
