// Entry and return trace lines of the session caches' operations, written
// at level 6 on the cache's trace component, and their detail lines at
// level 9. A scope reads the component's level once: each read takes the
// serviceability lock, and a session look-up passes through several scopes.
#ifndef DVWEB_SESSION_SESSION_TRACE_H
#define DVWEB_SESSION_SESSION_TRACE_H

#include "webcore/dvwtrace.h"

namespace kxsession {

class TraceScope {
  public:
    // rc (may be NULL) is read when the scope ends.
    TraceScope(const dvwtrace_component_t* trace, const char* name,
               const unsigned long* rc = nullptr)
        : trace_(trace), level_(dvwtrace_level(trace)), name_(name), rc_(rc) {
        if (level_ >= 6) dvwrealtrace(trace_, __FILE__, __LINE__, 6, "ENTER %s", name_);
    }
    TraceScope(const TraceScope&) = delete;
    TraceScope& operator=(const TraceScope&) = delete;
    ~TraceScope() {
        if (level_ < 6) return;
        if (rc_ != nullptr && *rc_ != 0) {
            dvwrealtrace(trace_, __FILE__, __LINE__, 6, "RETURN %s: rc=0x%08lx", name_, *rc_);
        } else {
            dvwrealtrace(trace_, __FILE__, __LINE__, 6, "RETURN %s", name_);
        }
    }

    const dvwtrace_component_t* component() const { return trace_; }
    bool detailed() const { return level_ >= 9; }

  private:
    const dvwtrace_component_t* trace_;
    int level_;
    const char* name_;
    const unsigned long* rc_;
};

}  // namespace kxsession

// A detail line of the scope's operation, at level 9.
#define KXTRACE_DETAIL(scope, ...)                                                 \
    do {                                                                           \
        if ((scope).detailed())                                                    \
            dvwrealtrace((scope).component(), __FILE__, __LINE__, 9, __VA_ARGS__); \
    } while (0)

#endif
