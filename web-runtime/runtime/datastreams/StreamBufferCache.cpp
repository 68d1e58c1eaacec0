#include "dvweb/StreamBufferCache.h"

#include <cstdlib>

#include "webcore/dvw_memory.h"

namespace {

// Enough for a request's client stream and its back-end stream (a read and
// a write buffer each); larger buffers than kLargest go straight back.
constexpr int kKept = 4;
constexpr uint64_t kLargest = 1u << 20;

struct Kept {
    char* buffer[kKept] = {};
    uint64_t size[kKept] = {};
    int count = 0;
    ~Kept() {
        for (int i = 0; i < count; ++i) free(buffer[i]);
    }
};

thread_local Kept t_kept;

}  // namespace

namespace stream_buffer_cache {

char* take(uint64_t size) {
    if (size == 0) size = 1;
    Kept& kept = t_kept;
    for (int i = kept.count - 1; i >= 0; --i) {
        if (kept.size[i] != size) continue;
        char* buffer = kept.buffer[i];
        --kept.count;
        kept.buffer[i] = kept.buffer[kept.count];
        kept.size[i] = kept.size[kept.count];
        return buffer;
    }
    return static_cast<char*>(xmalloc(size));
}

void give(char* buffer, uint64_t size) {
    if (buffer == nullptr) return;
    if (size == 0) size = 1;
    Kept& kept = t_kept;
    if (size > kLargest || kept.count == kKept) {
        free(buffer);
        return;
    }
    kept.buffer[kept.count] = buffer;
    kept.size[kept.count] = size;
    ++kept.count;
}

}  // namespace stream_buffer_cache
