// The thread's kept header values.
#include "header_value_cache.h"

#include <cstddef>
#include <vector>

namespace {

// Enough for the headers of the few messages a request has at once.
constexpr std::size_t kKeptValues = 128;
// A value that held more than this goes back to the heap, so that one
// large header does not stay with the thread.
constexpr std::size_t kKeptCapacity = 512;

// Set once the thread's keeping is gone (its exit): values dropped after
// that are deleted.
thread_local bool t_gone = false;

struct KeptValues {
    std::vector<ZUTF8String_7_0_0*> values;
    KeptValues() { values.reserve(kKeptValues); }
    ~KeptValues() {
        t_gone = true;
        for (ZUTF8String_7_0_0* value : values) delete value;
        values.clear();
    }
};

thread_local KeptValues t_kept;

}  // namespace

ZUTF8String_7_0_0* header_value_take() {
    if (!t_gone && !t_kept.values.empty()) {
        ZUTF8String_7_0_0* value = t_kept.values.back();
        t_kept.values.pop_back();
        return value;
    }
    return new ZUTF8String_7_0_0();
}

void header_value_give(ZUTF8String_7_0_0* value) {
    if (value == nullptr) return;
    if (t_gone || t_kept.values.size() >= kKeptValues || value->str().capacity() > kKeptCapacity) {
        delete value;
        return;
    }
    *value = "";
    t_kept.values.push_back(value);
}
