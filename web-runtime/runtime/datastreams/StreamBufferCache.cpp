#include "dvweb/StreamBufferCache.h"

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

struct Kept {
    struct List {
        uint64_t size = 0;
        Free* head = nullptr;
    };
    List lists[kSizes];
    uint64_t bytes = 0;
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
        return reinterpret_cast<char*>(buffer);
    }
    // Room for the link once the buffer is kept.
    return static_cast<char*>(xmalloc(size < sizeof(Free) ? sizeof(Free) : size));
}

void give(char* buffer, uint64_t size) {
    if (buffer == nullptr) return;
    if (size == 0) size = 1;
    Kept& kept = t_kept;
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

}  // namespace stream_buffer_cache
