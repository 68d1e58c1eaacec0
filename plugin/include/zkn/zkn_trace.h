/* Named trace components, their process-wide registry that follows the
 * serviceability layer's debug levels, and routine entry/exit traces
 * indented by the thread's nesting depth. Trace lines carry the thread's
 * virtual host and client address.
 *
 * The daemon's build (ZKN_BUILD_DAEMON) keeps no levels of its own: every
 * component is a component of the base trace service (kv_trace), whose
 * level decides, so the daemon's levels are set where the other products'
 * are. A trace object stays silent until the service accepts its component. */
#ifndef ZKN_TRACE_H
#define ZKN_TRACE_H

#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>

#if ZKN_BUILD_DAEMON
#include <atomic>

#include "kv/kv_trace.h"
#endif

#include "kv/kv_svc.h"
#include "zkn/zkn_list.h"
#include "zkn/zkn_log.h"
#include "zkn/zkn_strings.h"

class ZKNTrace {
public:
    ZKNTrace(uint32_t level, const char* component, ZKNLog* log);
    ZKNTrace(const ZKNTrace&) = delete;
    ZKNTrace& operator=(const ZKNTrace&) = delete;
    virtual ~ZKNTrace();

#if ZKN_BUILD_DAEMON
    /* Sets the component's level in the base trace service (registering
     * the component first when it is still pending). */
    void setLevel(uint32_t level);
    /* The component's current level in the base service; 0 while the
     * component is not registered. */
    uint32_t getLevel();
    bool passes(uint32_t level) { return level <= getLevel(); }
    /* The base service's handle, registering when pending; null while the
     * service refuses. */
    kv_trace_component_public* handle();
#else
    void setLevel(uint32_t level) { m_level = level; }
    uint32_t getLevel() const { return m_level; }
    bool passes(uint32_t level) const { return level <= m_level; }
#endif
    void setLog(ZKNLog* log, bool owns);
    ZKNLog* getLog() const { return m_log; }
    const char* getComponent() const { return m_component != nullptr ? m_component : ""; }

    void trace(uint32_t level, const char* file, uint32_t line, const char* text, int length);
    void trace(uint32_t level, const char* file, uint32_t line, const ZKNStringRef& text);
    void ftrace(uint32_t level, const char* file, uint32_t line, const char* format, ...);
    void vftrace(uint32_t level, const char* file, uint32_t line, const char* format, va_list args);

    struct ThreadDetails {
        ZKNString ip;
        ZKNString vh;
    };
    static void setThreadIP(const char* text);
    static void setThreadVH(const char* text);
    static const char* getThreadIP();
    static const char* getThreadVH();
    static ThreadDetails* getThreadDetails();
    static void shutdown();

private:
    ZKNLog* m_log;
    bool m_owns_log;
    char* m_component;
#if ZKN_BUILD_DAEMON
    std::atomic<kv_trace_component_public*> m_handle;
    std::atomic<bool> m_pending;
#else
    uint32_t m_level;
#endif
};

#if ZKN_BUILD_DAEMON
/* Registers a component with the base trace service: 0 and the handle (the
 * existing one when the name is registered already), or the service's
 * status and a null handle (0x308fa001 while the service is not active). */
unsigned long zkn_trace_register_component(const char* name, kv_trace_component_public** handle);

/* The log that hands trace lines to the base trace service under its
 * component, at the trace level (severity - 3). */
class ZKNDVTraceLog : public ZKNLog {
public:
    explicit ZKNDVTraceLog(const char* component);
    void logImpl(ZKNLogSeverity severity, const char* file, uint32_t line, const char* component,
                 const ZKNStringRefT<char>& text) override;
    kv_trace_component_public* handle() const { return m_handle; }

private:
    kv_trace_component_public* m_handle;
};
#endif

class ZKNTraceKey {
public:
    explicit ZKNTraceKey(const char* name) : m_name(name) {}
    virtual ~ZKNTraceKey() = default;
    int compare(const ZKNTrace& trace) const;
    bool matches(const ZKNTrace& trace) const { return compare(trace) == 0; }

private:
    const char* m_name;
};

class ZKNTraceRegistry {
public:
    static int initialize();
    static void shutdown();
    static ZKNTraceRegistry* instance();

    ZKNTrace* add(const char* name, uint32_t level, ZKNLog* log);
    ZKNTrace* add(const ZKNStringRef& name, uint32_t level, ZKNLog* log);
    ZKNTrace* get(const char* name);
    int remove(const char* name);
    void setLevel(uint32_t level);
    void setLevel(const char* name, uint32_t level);
    void setLevel(const ZKNStringRef& name, uint32_t level);
    /* One trace per sub-component of a serviceability handle. */
    void registerSvc(kv_svc_handle_t handle, const kv_svc_subcomp_t* table);

    virtual ~ZKNTraceRegistry();

private:
    explicit ZKNTraceRegistry(ZKNAllocator* allocator);
    ZKNTrace* find(const char* name);

    ZKNSearchableList<ZKNTrace, ZKNTraceKey> m_list;
    ZKNAllocator* m_allocator;
    pthread_mutex_t m_mutex;
};

class ZKNDebugRoutineTrace {
public:
    ZKNDebugRoutineTrace(ZKNTrace* trace, uint32_t level, const char* file, uint32_t line, const char* routine);
    ZKNDebugRoutineTrace(ZKNTrace* trace, uint32_t level, const char* routine);
    ZKNDebugRoutineTrace(const ZKNDebugRoutineTrace&) = delete;
    ZKNDebugRoutineTrace& operator=(const ZKNDebugRoutineTrace&) = delete;
    virtual ~ZKNDebugRoutineTrace();

    virtual int nestingLevel();
    virtual void incrementNestingLevel();
    virtual void decrementNestingLevel();
    /* 4 blanks per level beyond the outermost. */
    virtual const char* indentSpace();
    static void shutdown();

private:
    bool passes() const;

    bool m_incremented;
    ZKNTrace* m_trace;
    uint32_t m_level;
    const char* m_routine;
    const char* m_file;
    uint32_t m_line;
};

class ZKNDebugTrace {
public:
    ZKNDebugTrace(ZKNTrace* trace, uint32_t level, const char* file, uint32_t line)
        : m_trace(trace), m_level(level), m_file(file), m_line(line) {}
    ZKNDebugTrace(ZKNTrace* trace, uint32_t level) : ZKNDebugTrace(trace, level, "<unknown>", 0) {}
    virtual ~ZKNDebugTrace() = default;
    virtual int trace(const char* format, ...);

private:
    ZKNTrace* m_trace;
    uint32_t m_level;
    const char* m_file;
    uint32_t m_line;
};

#endif
