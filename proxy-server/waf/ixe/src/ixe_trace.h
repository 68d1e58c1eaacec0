// The inspection link's debug trace: component "kvweb.waf" of the "wad"
// serviceability component.
#ifndef WAF_IXE_IXE_TRACE_H
#define WAF_IXE_IXE_TRACE_H

#include "dvweb/runtime_msg.h"
#include "webcore/dvwtrace.h"

#define IXE_TRACE(level, ...)                                       \
    do {                                                            \
        const dvwtrace_component_t ixe_trace_{adm_svc_handle, wad_s_waf}; \
        DVWTRACE(&ixe_trace_, (level), __VA_ARGS__);                \
    } while (0)

#endif
