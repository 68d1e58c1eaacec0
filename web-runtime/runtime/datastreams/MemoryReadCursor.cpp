#include "dvweb/MemoryReadCursor.h"

#include <cstring>

namespace dvweb_memory_read {

size_t copyOut(const char* data, uint64_t length, uint64_t* position, char* buffer, size_t wanted) {
    size_t n = peek(data, length, *position, buffer, wanted);
    *position += n;
    return n;
}

bool rewind(uint64_t* position, int count) {
    if (count == 0) {
        *position = 0;
        return true;
    }
    // A negative count or one beyond the bytes consumed is a caller error:
    // never move before the start of the data.
    if (count < 0) return false;
    if (static_cast<uint64_t>(count) > *position) {
        *position = 0;
        return false;
    }
    *position -= static_cast<uint64_t>(count);
    return true;
}

size_t peek(const char* data, uint64_t length, uint64_t position, char* buffer, size_t wanted) {
    if (position >= length) return 0;
    uint64_t left = length - position;
    size_t n = wanted < left ? wanted : static_cast<size_t>(left);
    if (n > 0) memcpy(buffer, data + position, n);
    return n;
}

}  // namespace dvweb_memory_read
