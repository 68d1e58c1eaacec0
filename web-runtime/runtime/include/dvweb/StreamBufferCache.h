// Buffers of buffered streams, kept per thread between requests. A serving
// thread runs many requests at once, each building a client stream with a
// read and a write buffer of io-buffer-size (and a kept-alive connection
// gets a new one each time it is dispatched again after being parked), so
// the thread keeps as many buffers as its requests in flight give back, up
// to a bound in bytes: giving large buffers back to malloc only to ask for
// them again costs the allocator's slow path and its consolidation each time.
#ifndef DVWEB_STREAMBUFFERCACHE_H
#define DVWEB_STREAMBUFFERCACHE_H

#include <cstdint>

namespace stream_buffer_cache {

// The bytes of buffers one thread keeps at most until the process sets its
// own bound: 4 MiB, the read and write buffers of 32 requests in flight on
// the thread with the shipped 64 KiB io-buffer-size.
constexpr uint64_t kThreadBound = 4u << 20;
// How long a kept buffer may go untaken before it is freed (ms): each
// thread frees, once a period, the buffers its requests did without all
// period, so that what it keeps follows its recent busiest moment.
constexpr uint64_t kIdleLifeMs = 10000;
// Buffers larger than this are never kept.
constexpr uint64_t kLargest = 1u << 20;

// A buffer of `size` bytes (at least 1): a kept one of that size when the
// thread has one, else a new one. Its contents are undefined.
char* take(uint64_t size);
// Hands a buffer from take back; kept for the thread's next take of the same
// size while the thread keeps less than its bound, freed otherwise. Any
// thread may give back a buffer another thread took.
void give(char* buffer, uint64_t size);
// The bytes of buffers the calling thread keeps now.
uint64_t keptBytes();
// The bytes each thread keeps at most from now on (0: kThreadBound). A
// daemon sets the buffers of as many requests as one serving thread may run
// at once: its workers may all serve on one thread (the clients of parked
// connections wake wherever they were parked), and a bound below that has
// every dispatch beyond it allocate and free two io-buffer-size buffers.
void setThreadBound(uint64_t bytes);
uint64_t threadBound();
// The period of kIdleLifeMs from now on (0: every look at the clock, once
// per 32 buffers given back, ends a period).
void setIdleLife(uint64_t ms);

}  // namespace stream_buffer_cache

#endif
