// Every trace line written while the object lives, whatever its component,
// as one text: what a test searches for secrets that must never be traced.
#ifndef ZKN_ALL_TRACES_H
#define ZKN_ALL_TRACES_H

#include <mutex>
#include <string>

#include "kv/kv_trace.h"

namespace zkntest {

class AllTraces {
public:
    AllTraces() { kv_trace_set_writer(&AllTraces::write, this); }
    ~AllTraces() { kv_trace_set_writer(nullptr, nullptr); }
    AllTraces(const AllTraces&) = delete;
    AllTraces& operator=(const AllTraces&) = delete;
    std::string text() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_text;
    }

private:
    static void write(const char* component, const char*, int, int, const char* text, void* self) {
        auto* me = static_cast<AllTraces*>(self);
        std::lock_guard<std::mutex> lock(me->m_mutex);
        me->m_text += std::string(component) + ": " + text + "\n";
    }
    std::mutex m_mutex;
    std::string m_text;
};

}  // namespace zkntest

#endif
