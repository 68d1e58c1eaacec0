// A trace component and the per-thread details that prefix its lines.
#include "zkn/zkn_trace.h"

#include <stdlib.h>
#include <string.h>

#include "zkn/zkn_printf.h"
#if ZKN_BUILD_DAEMON
#include "webcore/dvwtrace.h"
#include "webcore/kvw_trace_mask.h"
#endif

namespace {

// A plain pointer, null until the thread first needs details, so the getters can look without
// allocating anything.
thread_local ZKNTrace::ThreadDetails* t_details = nullptr;

// Frees the thread's details when the thread ends.
struct DetailsOwner {
    ~DetailsOwner() {
        delete t_details;
        // Reset so that a getter called later in the thread's ending finds no details instead of
        // freed ones.
        t_details = nullptr;
    }
};
thread_local DetailsOwner t_owner;

// The pointer to member lets both setters share this code. The details are created at the first
// call; if that allocation fails, the value is silently not set.
void set_detail(ZKNString ZKNTrace::ThreadDetails::*member, const char* text) {
    ZKNTrace::ThreadDetails* details = ZKNTrace::getThreadDetails();
    if (details == nullptr) return;
    if (text == nullptr || *text == '\0')
        (details->*member).clear();
    else
        (details->*member).set(text, -1);  // on failure the previous value stays
}

}  // namespace

#if ZKN_BUILD_DAEMON
// The level belongs to the base trace service: the one given is not used.
ZKNTrace::ZKNTrace(uint32_t, const char* component, ZKNLog* log)
    : m_log(log),
      m_owns_log(false),
      m_component(component != nullptr ? strdup(component) : nullptr),
      m_handle(nullptr),
      m_pending(true) {
    // A first attempt at registration; if the service is not running yet, m_pending stays true and
    // later uses try again.
    handle();
}

// While the service is not active the registration stays pending and is
// tried again at the next use; any other answer settles it. Threads racing
// here store the same handle.
kv_trace_component_public* ZKNTrace::handle() {
    if (m_pending.load(std::memory_order_acquire) && m_component != nullptr) {
        kv_trace_component_public* h = nullptr;
        unsigned long st = zkn_trace_register_component(m_component, &h);
        if (st != KV_TRACE_S_NOT_ACTIVE) {
            // The handle is stored before the flag is cleared. A thread that sees the registration
            // settled is then sure to see the handle as well; in the reverse order it could take a
            // null handle for the final answer.
            m_handle.store(h, std::memory_order_release);
            m_pending.store(false, std::memory_order_release);
        }
    }
    return m_handle.load(std::memory_order_acquire);
}

void ZKNTrace::setLevel(uint32_t level) {
    // With no handle there is nowhere to keep the level, so the call has no effect and is not
    // repeated once the service starts.
    if (kv_trace_component_public* h = handle()) kv_trace_set_level(h, static_cast<int>(level));
}

uint32_t ZKNTrace::getLevel() {
    kv_trace_component_public* h = handle();
    // No handle and a negative level in the service both read as 0.
    return h != nullptr && h->level > 0 ? static_cast<uint32_t>(h->level) : 0;
}

// A name already registered is no error: its existing handle is fetched. A trace and the log
// attached to it can thus register the same component and end up with one handle.
unsigned long zkn_trace_register_component(const char* name, kv_trace_component_public** handle) {
    unsigned long st = kv_trace_register_component(name, handle);
    if (st == KV_TRACE_S_ALREADY_REGISTERED) st = kv_trace_get_handle(name, handle);
    return st;
}
#else
ZKNTrace::ZKNTrace(uint32_t level, const char* component, ZKNLog* log)
    : m_log(log), m_owns_log(false), m_component(component != nullptr ? strdup(component) : nullptr), m_level(level) {}
#endif

ZKNTrace::~ZKNTrace() {
    if (m_owns_log) delete m_log;
    free(m_component);
}

void ZKNTrace::setLog(ZKNLog* log, bool owns) {
    // Setting the log that is already there does not delete it, so ownership can be changed on its
    // own.
    if (m_owns_log && m_log != log) delete m_log;
    m_log = log;
    m_owns_log = owns;
}

// Filters, adds the thread's prefix and hands the line to the log. The other ways to write through
// a trace end here.
void ZKNTrace::trace(uint32_t level, const char* file, uint32_t line, const char* text, int length) {
    if (m_log == nullptr || !passes(level)) return;
#if ZKN_BUILD_DAEMON
    if (m_handle.load(std::memory_order_acquire) == nullptr) return;
#endif
    // A negative length stands for text ending in a null; null text counts as empty.
    if (length < 0) length = text != nullptr ? static_cast<int>(strlen(text)) : 0;
    const char* vh = getThreadVH();
    const char* ip = getThreadIP();
    char* prefixed = nullptr;
    int n = zkn_asprintf(&prefixed, "%s%s%s[%s] %.*s", vh != nullptr ? "[" : "", vh != nullptr ? vh : "",
                         vh != nullptr ? "] " : "", ip != nullptr ? ip : "", length, text);
    auto severity = static_cast<ZKNLogSeverity>(level + 3);
    if (n >= 0) {
        m_log->log(severity, file, line, getComponent(), prefixed, n);
        zkn_asprintf_free(prefixed);
    } else {
        // If the prefix cannot be built, the line is written without it rather than dropped.
        m_log->log(severity, file, line, getComponent(), text, length);
    }
}

void ZKNTrace::trace(uint32_t level, const char* file, uint32_t line, const ZKNStringRef& text) {
    trace(level, file, line, text.getData(), text.getLen());
}

void ZKNTrace::vftrace(uint32_t level, const char* file, uint32_t line, const char* format, va_list args) {
    // Tested before formatting so that a line that is not wanted costs little; trace() tests
    // again.
    if (m_log == nullptr || !passes(level)) return;
    char* text = nullptr;
    int n = zkn_vasprintf(&text, format, args);
    if (n < 0) return;
#if ZKN_BUILD_DAEMON
    // URLs and queries in trace lines may carry passwords or single
    // sign-on tokens: their values never reach the trace.
    kvw_trace_mask_arguments(text, static_cast<size_t>(n));
#endif
    trace(level, file, line, text, n);
    zkn_asprintf_free(text);
}

void ZKNTrace::ftrace(uint32_t level, const char* file, uint32_t line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vftrace(level, file, line, format, args);
    va_end(args);
}

// Returns null when the allocation fails, so callers have to check.
ZKNTrace::ThreadDetails* ZKNTrace::getThreadDetails() {
    if (t_details == nullptr) {
        (void)&t_owner;  // makes sure the owner exists for this thread
        t_details = new (std::nothrow) ThreadDetails;
    }
    return t_details;
}

#if ZKN_BUILD_DAEMON
// The reverse-proxy utility library's trace lines carry the address too.
void ZKNTrace::setThreadIP(const char* text) {
    dvwtrace_set_thread_ip(text);
    set_detail(&ThreadDetails::ip, text);
}
#else
void ZKNTrace::setThreadIP(const char* text) { set_detail(&ThreadDetails::ip, text); }
#endif
void ZKNTrace::setThreadVH(const char* text) { set_detail(&ThreadDetails::vh, text); }

const char* ZKNTrace::getThreadIP() {
    // The pointer leads into the thread's own storage and holds only until that thread sets the
    // detail again or ends.
    return t_details != nullptr && t_details->ip.getLen() > 0 ? t_details->ip.getData() : nullptr;
}

const char* ZKNTrace::getThreadVH() {
    return t_details != nullptr && t_details->vh.getLen() > 0 ? t_details->vh.getData() : nullptr;
}

void ZKNTrace::shutdown() {}

// Zero means a match, as with strcmp(), which needs both names to be non-null.
int ZKNTraceKey::compare(const ZKNTrace& trace) const { return strcmp(m_name, trace.getComponent()); }

int ZKNDebugTrace::trace(const char* format, ...) {
    // A line that is filtered out also returns 0, so 0 does not prove that something was written.
    if (m_trace == nullptr || !m_trace->passes(m_level)) return 0;
    va_list args;
    va_start(args, format);
    char* text = nullptr;
    int n = zkn_vasprintf(&text, format, args);
    va_end(args);
    if (n < 0) return n;
    m_trace->trace(m_level, m_file, m_line, text, n);
    zkn_asprintf_free(text);
    return 0;
}
