// Routine entry and exit lines, indented by the thread's nesting depth.
#include <string.h>

#include <string>

#include "zkn/zkn_trace.h"

namespace {

// Each thread counts its own depth, so routines running in parallel do not shift each other's
// indentation.
thread_local int t_nesting = 0;
constexpr int kIndentLevels = 256;
// Immutable blanks: a text handed out stays valid whatever other threads do.
const std::string& blanks() {
    // Room for the deepest indentation, 4 * 256 = 1024 blanks, built once at first use.
    static const std::string all(4 * kIndentLevels, ' ');
    return all;
}

}  // namespace

ZKNDebugRoutineTrace::ZKNDebugRoutineTrace(ZKNTrace* trace, uint32_t level, const char* file, uint32_t line,
                                           const char* routine)
    : m_incremented(false), m_trace(trace), m_level(level), m_routine(routine), m_file(file), m_line(line) {
    if (!passes()) return;
    // Counted before the line is written, so the outermost routine has depth 1 and no blanks.
    incrementNestingLevel();
    m_incremented = true;
    if (m_trace != nullptr) m_trace->ftrace(m_level, m_file, m_line, "API ENTRY: %s%s", indentSpace(), m_routine);
}

ZKNDebugRoutineTrace::ZKNDebugRoutineTrace(ZKNTrace* trace, uint32_t level, const char* routine)
    : ZKNDebugRoutineTrace(trace, level, "<unknown>", 0, routine) {}

ZKNDebugRoutineTrace::~ZKNDebugRoutineTrace() {
    // The level is asked again here and may have changed since the entry. The decrement depends on
    // m_incremented instead, so the count stays balanced, and it follows the line so that exit and
    // entry are indented alike.
    if (passes() && m_trace != nullptr)
        m_trace->ftrace(m_level, m_file, m_line, "API EXIT:  %s%s", indentSpace(), m_routine);
    if (m_incremented) decrementNestingLevel();
}

// Without a trace only level 0 passes; such a routine counts in the depth but writes nothing.
bool ZKNDebugRoutineTrace::passes() const { return m_trace != nullptr ? m_trace->passes(m_level) : m_level == 0; }

int ZKNDebugRoutineTrace::nestingLevel() { return t_nesting; }
void ZKNDebugRoutineTrace::incrementNestingLevel() { ++t_nesting; }
void ZKNDebugRoutineTrace::decrementNestingLevel() {
    if (t_nesting > 0) --t_nesting;
}

const char* ZKNDebugRoutineTrace::indentSpace() {
    int levels = t_nesting > 1 ? t_nesting - 1 : 0;
    if (levels > kIndentLevels) levels = kIndentLevels;
    const std::string& b = blanks();
    // Points into the tail of the blanks, so nothing is allocated or freed: depth 3 gives 2 levels
    // and a pointer 8 characters before the end.
    return b.c_str() + b.size() - static_cast<size_t>(4 * levels);
}

void ZKNDebugRoutineTrace::shutdown() {}
