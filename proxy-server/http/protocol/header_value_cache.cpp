// The thread's kept header values.
#include "header_value_cache.h"

#include <cstddef>

namespace {

// Enough for the headers of the few messages a request has at once.
constexpr std::size_t kKeptValues = 128;
// A value that held more than this goes back to the heap, so that one
// large header does not stay with the thread.
constexpr std::size_t kKeptCapacity = 512;

// Plain data, so that reaching it costs one thread-local look-up and no
// initialisation check: every header of every message passes here.
struct KeptValues {
    ZUTF8String_7_0_0* values[kKeptValues];
    std::size_t count;
    // Set once the thread's keeping is gone (its exit): values dropped
    // after that are deleted.
    bool gone;
    // The thread's exit is to delete what it keeps.
    bool watched;
};

thread_local KeptValues t_kept;

// Not inlined, so that a caller looks the record up once however often it
// uses it (the compiler would repeat the look-up per use).
[[gnu::noinline]] KeptValues* mine() { return &t_kept; }

// Made on the thread's first kept value; its end deletes what the thread
// still keeps.
struct KeptValuesEnd {
    ~KeptValuesEnd() {
        KeptValues& kept = *mine();
        kept.gone = true;
        for (std::size_t i = 0; i < kept.count; ++i) delete kept.values[i];
        kept.count = 0;
    }
};

void watch(KeptValues& kept) {
    kept.watched = true;
    thread_local KeptValuesEnd end;
    (void)end;
}

bool keep(KeptValues& kept, ZUTF8String_7_0_0* value) {
    if (kept.gone || kept.count >= kKeptValues || value->str().capacity() > kKeptCapacity) return false;
    if (!kept.watched) watch(kept);
    value->clear();
    kept.values[kept.count++] = value;
    return true;
}

}  // namespace

ZUTF8String_7_0_0* header_value_take() {
    KeptValues& kept = *mine();
    if (kept.count > 0 && !kept.gone) return kept.values[--kept.count];
    return new ZUTF8String_7_0_0();
}

void header_value_give(ZUTF8String_7_0_0* value) {
    if (value == nullptr) return;
    if (!keep(*mine(), value)) delete value;
}

void header_value_give_all(ZUTF8String_7_0_0* const* values, std::size_t count) {
    KeptValues& kept = *mine();
    for (std::size_t i = 0; i < count; ++i) {
        if (values[i] != nullptr && !keep(kept, values[i])) delete values[i];
    }
}
