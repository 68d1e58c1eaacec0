// Buffers of buffered streams, kept per thread between requests: every
// request of a worker builds the same client stream (and its back-end
// exchange the same pooled-connection buffers), and giving a pair of large
// buffers back to malloc only to ask for them again costs the allocator's
// slow path and its consolidation each time.
#ifndef DVWEB_STREAMBUFFERCACHE_H
#define DVWEB_STREAMBUFFERCACHE_H

#include <cstdint>

namespace stream_buffer_cache {

// A buffer of `size` bytes (at least 1): a kept one of that size when the
// thread has one, else a new one. Its contents are undefined.
char* take(uint64_t size);
// Hands a buffer from take back; kept for the thread's next take of the same
// size while the thread keeps few, freed otherwise. Any thread may give back
// a buffer another thread took.
void give(char* buffer, uint64_t size);

}  // namespace stream_buffer_cache

#endif
