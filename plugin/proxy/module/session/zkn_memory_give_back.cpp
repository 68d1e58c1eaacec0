#include "zkn/module/zkn_memory_give_back.h"

#include <malloc.h>

#include <atomic>

namespace zkn_memory {

namespace {

std::atomic<unsigned long> g_endedSinceGiveBack{0};
std::atomic<TrimFunction> g_trim{nullptr};

}  // namespace

void noteSessionEnded() { g_endedSinceGiveBack.fetch_add(1, std::memory_order_relaxed); }

bool giveBackIfDue() {
    unsigned long ended = g_endedSinceGiveBack.load(std::memory_order_relaxed);
    // Several managers' time-out threads (one per virtual host) may ask at
    // once: one of them gives back.
    do {
        if (ended < kGiveBackAfter) return false;
    } while (!g_endedSinceGiveBack.compare_exchange_weak(ended, 0, std::memory_order_relaxed));
    const TrimFunction trim = g_trim.load(std::memory_order_relaxed);
    if (trim != nullptr) {
        trim(0);
    } else {
        malloc_trim(0);
    }
    return true;
}

void setTrim(TrimFunction trim) { g_trim.store(trim, std::memory_order_relaxed); }

}  // namespace zkn_memory
