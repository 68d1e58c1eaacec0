// Entry and return trace lines of the session caches' operations, written
// at level 6 on the cache's trace component.
#ifndef DVWEB_SESSION_SESSION_TRACE_H
#define DVWEB_SESSION_SESSION_TRACE_H

#include "webcore/dvwtrace.h"

namespace kxsession {

class TraceScope {
public:
    // rc (may be NULL) is read when the scope ends.
    TraceScope(const dvwtrace_component_t* trace, const char* name, const unsigned long* rc = nullptr)
        : trace_(trace), name_(name), rc_(rc) {
        DVWTRACE(trace_, 6, "ENTER %s", name_);
    }
    TraceScope(const TraceScope&) = delete;
    TraceScope& operator=(const TraceScope&) = delete;
    ~TraceScope() {
        if (rc_ != nullptr && *rc_ != 0) {
            DVWTRACE(trace_, 6, "RETURN %s: rc=0x%08lx", name_, *rc_);
        } else {
            DVWTRACE(trace_, 6, "RETURN %s", name_);
        }
    }

private:
    const dvwtrace_component_t* trace_;
    const char* name_;
    const unsigned long* rc_;
};

}  // namespace kxsession

#endif
