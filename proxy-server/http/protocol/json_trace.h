// The JSON reader writes its diagnostics to the HTTP trace component.
#ifndef HTTP_PROTOCOL_JSON_TRACE_H
#define HTTP_PROTOCOL_JSON_TRACE_H

#include "server/logging/kx_trace_setup.h"

#define JSON_TRACE(level, ...) DVWTRACE(g_dvw_trace_components[KX_TRACE_HTTP], (level), __VA_ARGS__)
#define JSON_TRACE_ON(level) (dvwtrace_level(g_dvw_trace_components[KX_TRACE_HTTP]) >= (level))

// Failures are traced at level 2, dumps and successes at level 9.
constexpr int kJsonTraceError = 2;
constexpr int kJsonTraceDump = 9;

#endif
