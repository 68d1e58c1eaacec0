#include "dvweb/StreamBufferCache.h"

#include <time.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "webcore/dvw_memory.h"

namespace {

// A kept buffer links to the next of its size through its own first bytes,
// so keeping one costs no memory beyond the buffer.
struct Free {
    Free* next;
};

// A thread sees few sizes (the server's and the junctions' io-buffer-size,
// the small defaults); a buffer of yet another size, once every list holds
// buffers of its own, goes back to malloc.
constexpr int kSizes = 4;

// A thread looks at its clock once per this many buffers given back, so
// that keeping one costs no clock read.
constexpr uint32_t kGivesPerLook = 32;

struct Kept {
    struct List {
        uint64_t size = 0;
        Free* head = nullptr;
    };
    List lists[kSizes];
    uint64_t bytes = 0;
    // The fewest bytes kept at any moment since the period began: buffers
    // that much never left the keeping all period, so the thread's requests
    // did without them. Without this the keeping would hold the buffers of
    // the busiest moment the thread ever had (or, given back by other
    // threads, grow to its bound) until the thread ends.
    uint64_t lowest = 0;
    uint32_t givesUnlooked = 0;
    bool periodStarted = false;
    int64_t periodStart = 0;
    ~Kept() {
        for (List& list : lists) {
            while (list.head != nullptr) {
                Free* next = list.head->next;
                free(list.head);
                list.head = next;
            }
        }
    }
};

thread_local Kept t_kept;

std::atomic<uint64_t> g_bound{stream_buffer_cache::kThreadBound};
std::atomic<uint64_t> g_idleLife{stream_buffer_cache::kIdleLifeMs};

int64_t nowMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// At the end of a period, frees the buffers no request took during it
// (up to the bytes that never left) and starts the next.
void trimIdle(Kept& kept) {
    const int64_t now = nowMs();
    if (kept.periodStarted &&
        static_cast<uint64_t>(now - kept.periodStart) < g_idleLife.load(std::memory_order_relaxed))
        return;
    uint64_t idle = kept.periodStarted ? kept.lowest : 0;
    for (Kept::List& list : kept.lists) {
        while (list.head != nullptr && idle >= list.size) {
            Free* next = list.head->next;
            free(list.head);
            list.head = next;
            kept.bytes -= list.size;
            idle -= list.size;
        }
    }
    kept.periodStarted = true;
    kept.periodStart = now;
    kept.lowest = kept.bytes;
}

}  // namespace

namespace stream_buffer_cache {

char* take(uint64_t size) {
    if (size == 0) size = 1;
    Kept& kept = t_kept;
    for (Kept::List& list : kept.lists) {
        if (list.size != size || list.head == nullptr) continue;
        Free* buffer = list.head;
        list.head = buffer->next;
        kept.bytes -= size;
        if (kept.bytes < kept.lowest) kept.lowest = kept.bytes;
        return reinterpret_cast<char*>(buffer);
    }
    // Room for the link once the buffer is kept.
    return static_cast<char*>(xmalloc(size < sizeof(Free) ? sizeof(Free) : size));
}

void give(char* buffer, uint64_t size) {
    if (buffer == nullptr) return;
    if (size == 0) size = 1;
    Kept& kept = t_kept;
    if (++kept.givesUnlooked >= kGivesPerLook) {
        kept.givesUnlooked = 0;
        trimIdle(kept);
    }
    if (size > kLargest || kept.bytes + size > g_bound.load(std::memory_order_relaxed)) {
        free(buffer);
        return;
    }
    Kept::List* to = nullptr;
    for (Kept::List& list : kept.lists) {
        if (list.size == size) {
            to = &list;
            break;
        }
        if (to == nullptr && list.head == nullptr) to = &list;
    }
    if (to == nullptr) {
        free(buffer);
        return;
    }
    to->size = size;
    to->head = new (buffer) Free{to->head};
    kept.bytes += size;
}

uint64_t keptBytes() { return t_kept.bytes; }

void setThreadBound(uint64_t bytes) { g_bound.store(bytes != 0 ? bytes : kThreadBound, std::memory_order_relaxed); }

uint64_t threadBound() { return g_bound.load(std::memory_order_relaxed); }

void setIdleLife(uint64_t ms) { g_idleLife.store(ms, std::memory_order_relaxed); }

}  // namespace stream_buffer_cache
