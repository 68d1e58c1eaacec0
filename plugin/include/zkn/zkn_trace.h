/* Named trace components, their process-wide registry that follows the
 * serviceability layer's debug levels, and routine entry/exit traces
 * indented by the thread's nesting depth. Trace lines carry the thread's
 * virtual host and client address. */
#ifndef ZKN_TRACE_H
#define ZKN_TRACE_H

#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>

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

    void setLevel(uint32_t level) { m_level = level; }
    uint32_t getLevel() const { return m_level; }
    void setLog(ZKNLog* log, bool owns);
    ZKNLog* getLog() const { return m_log; }
    const char* getComponent() const { return m_component != nullptr ? m_component : ""; }
    bool passes(uint32_t level) const { return level <= m_level; }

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
    uint32_t m_level;
};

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
