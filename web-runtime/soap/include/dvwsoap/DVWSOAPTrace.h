// The trace of one user of the SOAP client library: the library's and the
// user's trace lines go to the one trace component the user names (the
// session client's is "kvweb.vuruz.client"), at levels 2 (member states,
// queue activity), 4 (member selection, recovery), 5 (engine exceptions,
// statistics), 6 (queued calls, statistics values), 7 and 9 (details).
// Statistics are registered under the same component's name.
#ifndef DVWSOAP_DVWSOAPTRACE_H
#define DVWSOAP_DVWSOAPTRACE_H

#include "kv/kv_trace.h"

class DVWSOAPTrace {
public:
    DVWSOAPTrace() = default;
    DVWSOAPTrace(const DVWSOAPTrace&) = delete;
    DVWSOAPTrace& operator=(const DVWSOAPTrace&) = delete;
    ~DVWSOAPTrace();

    // Binds the object to the component (registered when no other user has
    // registered it yet); 0, or the framework's status. Nothing changes
    // when the object is bound already.
    unsigned long initialize(const char* component);
    // A line when the component's level is at least `level`; 0, or
    // 0x308FA002 when no component is bound.
    unsigned long trace(int level, const char* file, int line, const char* format, ...)
        __attribute__((format(printf, 5, 6)));
    // Releases the component (unregistered when this object registered it).
    unsigned long shutdown();

    // The component's current level; 0 when none is bound.
    // Read while another thread may set it: an atomic load.
    int level() const {
        return component_ != nullptr ? __atomic_load_n(&component_->level, __ATOMIC_RELAXED) : 0;
    }
    kv_trace_component_public* component() const { return component_; }

private:
    kv_trace_component_public* component_ = nullptr;
    bool registered_ = false;
};

// A trace line whose arguments are only evaluated when the level admits it.
#define DVWSOAP_TRACE(traceObject, lineLevel, ...)                                            \
    do {                                                                                      \
        DVWSOAPTrace* dvwsoapTrace_ = (traceObject);                                          \
        if (dvwsoapTrace_ != nullptr && dvwsoapTrace_->level() >= (lineLevel))               \
            dvwsoapTrace_->trace((lineLevel), __FILE__, __LINE__, __VA_ARGS__);               \
    } while (0)

#endif
