// Debug traces of the generated pages (the HTTP trace component).
#ifndef KX_TEMPLATES_TEMPLATE_TRACE_H
#define KX_TEMPLATES_TEMPLATE_TRACE_H

#include "server/logging/kx_trace_setup.h"
#include "webcore/dvwtrace.h"

#define TMPL_TRACE(level, ...) DVWTRACE(g_dvw_trace_components[KX_TRACE_HTTP], (level), __VA_ARGS__)

#endif
