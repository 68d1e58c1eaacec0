// The read side shared by the in-memory streams: a position over bytes held
// in memory.
#ifndef DVWEB_MEMORYREADCURSOR_H
#define DVWEB_MEMORYREADCURSOR_H

#include <cstddef>
#include <cstdint>

namespace dvweb_memory_read {

// Copies min(length, bytes left) and advances.
size_t copyOut(const char* data, uint64_t length, uint64_t* position, char* buffer, size_t wanted);
// 0: back to the start; n: back n bytes, stopping at the start (then false).
bool rewind(uint64_t* position, int count);
// Copies without consuming.
size_t peek(const char* data, uint64_t length, uint64_t position, char* buffer, size_t wanted);

}  // namespace dvweb_memory_read

#endif
