// The daemon's trace log: hands trace lines to the base trace service under
// the component's handle, at the trace level the line was written with.
#include "zkn/zkn_trace.h"

ZKNDVTraceLog::ZKNDVTraceLog(const char* component) : ZKNLog(true), m_handle(nullptr) {
    if (zkn_trace_register_component(component, &m_handle) != 0) m_handle = nullptr;
}

void ZKNDVTraceLog::logImpl(ZKNLogSeverity severity, const char* file, uint32_t line, const char*,
                            const ZKNStringRefT<char>& text) {
    if (severity < ZKN_LOG_TRACE0 || m_handle == nullptr) return;
    const int level = static_cast<int>(severity) - ZKN_LOG_TRACE0;
    if (m_handle->level < level) return;
    kv_trace(m_handle, file, static_cast<int>(line), level, "%.*s", text.getLen(), text.getData());
}
