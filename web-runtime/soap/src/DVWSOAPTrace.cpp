/*
 * Binds one object to a kv trace component and writes lines to it; registered_ remembers whether
 * this object registered the component, and so whether shutdown() may unregister it.
 */
#include "dvwsoap/DVWSOAPTrace.h"

#include <cstdarg>

DVWSOAPTrace::~DVWSOAPTrace() { shutdown(); }

unsigned long DVWSOAPTrace::initialize(const char* component) {
    // A second call keeps the component already held and ignores the new name.
    if (component_ != nullptr) return 0;
    kv_trace_component_public* handle = nullptr;
    unsigned long status = kv_trace_register_component(component, &handle);
    if (status == KV_TRACE_S_ALREADY_REGISTERED) {
        // Another user of the name registered it; share its component.
        status = kv_trace_get_handle(component, &handle);
        if (status != 0) return status;
        component_ = handle;
        registered_ = false;
        return 0;
    }
    if (status != 0) return status;
    component_ = handle;
    registered_ = true;
    return 0;
}

unsigned long DVWSOAPTrace::trace(int level, const char* file, int line, const char* format, ...) {
    if (component_ == nullptr) return KV_TRACE_S_BAD_ARGUMENT;
    // Checked before the arguments are formatted; a suppressed line also returns 0.
    if (this->level() < level) return 0;
    va_list args;
    va_start(args, format);
    kv_vtrace(component_, file, line, level, format, args);
    va_end(args);
    return 0;
}

unsigned long DVWSOAPTrace::shutdown() {
    if (component_ == nullptr) return 0;
    const unsigned long status = registered_ ? kv_trace_unregister_component(component_) : 0;
    // Forgotten even if unregistering failed, so a later call returns 0.
    component_ = nullptr;
    registered_ = false;
    return status;
}
