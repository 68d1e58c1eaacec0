// Growable byte buffer. Capacities are kept below 4 GiB: the proxy's users
// hand lengths on as 32-bit counts, so a larger buffer would be cut short
// there; refusing the growth keeps every length true.
#include "dvweb/expbuf.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "webcore/dvw_memory.h"

namespace {

constexpr uint64_t kBlock = 1024;

// Rounded up to a multiple of 1024, or 0 when that would pass the limit.
uint64_t roundUp(uint64_t n) {
    if (n > EXPBUF_MAX_CAPACITY) return 0;
    return (n + kBlock - 1) / kBlock * kBlock;
}

bool fits(uint64_t capacity) { return capacity <= EXPBUF_MAX_CAPACITY; }

// Makes room for n more bytes beyond the length: capacity + roundUp(n).
int ensureRoom(expbuf_s_t* buf, uint64_t n) {
    if (buf->length + n <= buf->capacity && buf->length + n >= buf->length) return 0;
    const uint64_t step = roundUp(n);
    if (step == 0 || !fits(buf->capacity + step)) return -1;
    buf->data = static_cast<char*>(xrealloc(buf->data, buf->capacity + step));
    buf->capacity += step;
    return 0;
}

bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

extern "C" {

int expbuf_new(expbuf_s_t* buf, uint64_t size) {
    buf->length = 0;
    buf->cursor = 0;
    if (!fits(size)) {
        buf->capacity = 0;
        buf->data = nullptr;
        return -1;
    }
    buf->capacity = size;
    buf->data = static_cast<char*>(xmalloc(size));
    return 0;
}

void expbuf_free(expbuf_s_t* buf) {
    free(buf->data);
    buf->data = nullptr;
    buf->capacity = 0;
    buf->length = 0;
    buf->cursor = 0;
}

int expbuf_clear(expbuf_s_t* buf, uint64_t size) {
    if (buf->capacity >= size) {
        buf->length = 0;
        buf->cursor = 0;
        return 0;
    }
    const uint64_t capacity = roundUp(size);
    if (capacity == 0 || !fits(capacity)) return -1;
    free(buf->data);
    buf->data = static_cast<char*>(xmalloc(capacity));
    buf->capacity = capacity;
    buf->length = 0;
    buf->cursor = 0;
    return 0;
}

int expbuf_set(expbuf_s_t* buf, const void* bytes, uint64_t n) {
    if (expbuf_clear(buf, n) != 0) return -1;
    if (n > 0) std::memcpy(buf->data, bytes, n);
    buf->length = n;
    return 0;
}

int expbuf_setstring(expbuf_s_t* buf, const char* text) {
    if (text == nullptr) text = "";
    return expbuf_set(buf, text, std::strlen(text) + 1);
}

int expbuf_append(expbuf_s_t* buf, const void* bytes, uint64_t n) {
    if (n == 0) return 0;
    if (ensureRoom(buf, n) != 0) return -1;
    std::memcpy(buf->data + buf->length, bytes, n);
    buf->length += n;
    return 0;
}

int expbuf_grow(expbuf_s_t* buf, uint64_t n) {
    if (n == 0) return 0;
    return ensureRoom(buf, n);
}

int expbuf_prepend(expbuf_s_t* buf, const void* bytes, uint64_t n) {
    if (n == 0) return 0;
    if (buf->length + n > buf->capacity) {
        const uint64_t step = roundUp(n);
        if (step == 0 || !fits(buf->capacity + step)) return -1;
        // A fresh storage filled in order avoids moving the content twice.
        char* fresh = static_cast<char*>(xmalloc(buf->capacity + step));
        std::memcpy(fresh, bytes, n);
        if (buf->length > 0) std::memcpy(fresh + n, buf->data, buf->length);
        free(buf->data);
        buf->data = fresh;
        buf->capacity += step;
    } else {
        std::memmove(buf->data + n, buf->data, buf->length);
        std::memcpy(buf->data, bytes, n);
    }
    buf->length += n;
    return 0;
}

int expbuf_replace(expbuf_s_t* buf, char* position, uint64_t old_length, const void* bytes,
                   uint64_t new_length) {
    if (position < buf->data || buf->data == nullptr) return -1;
    const uint64_t offset = static_cast<uint64_t>(position - buf->data);
    if (offset > buf->length || old_length > buf->length - offset) return -1;
    if (new_length > old_length && ensureRoom(buf, new_length - old_length) != 0) return -1;
    char* at = buf->data + offset;
    const uint64_t tail = buf->length - offset - old_length;
    if (tail > 0) std::memmove(at + new_length, at + old_length, tail);
    if (new_length > 0) std::memcpy(at, bytes, new_length);
    buf->length = buf->length - old_length + new_length;
    if (buf->cursor > buf->length) buf->cursor = buf->length;
    return 0;
}

uint64_t expbuf_read(expbuf_s_t* buf, void* out, uint64_t max) {
    uint64_t n = buf->length - buf->cursor;
    if (n > max) n = max;
    if (n > 0) std::memcpy(out, buf->data + buf->cursor, n);
    buf->cursor += n;
    return n;
}

char* expbuf_find(expbuf_s_t* buf, const char* text, uint64_t n, uint64_t limit) {
    if (n == 0 || text == nullptr || buf->length < n) return nullptr;
    uint64_t end = buf->length;
    if (limit != 0 && limit < buf->length - buf->cursor) end = buf->cursor + limit;
    if (end - buf->cursor < n) return nullptr;
    for (uint64_t i = buf->cursor; i + n <= end; ++i) {
        if (std::strncmp(buf->data + i, text, n) == 0) return buf->data + i;
    }
    return nullptr;
}

long expbuf_readline(expbuf_s_t* buf, char* out, uint64_t out_size, int* complete) {
    if (complete != nullptr) *complete = 0;
    if (buf->cursor >= buf->length) {
        if (out != nullptr && out_size > 0) out[0] = '\0';
        return -1;
    }
    const uint64_t room = (out != nullptr) ? (out_size > 0 ? out_size - 1 : 0) : UINT64_MAX;
    uint64_t copied = 0;
    while (buf->cursor < buf->length && copied < room) {
        const char c = buf->data[buf->cursor];
        if (c == '\r' || c == '\n') break;
        if (out != nullptr) out[copied] = c;
        ++copied;
        ++buf->cursor;
    }
    bool ended = false;
    if (buf->cursor >= buf->length) {
        ended = true;
    } else {
        const char c = buf->data[buf->cursor];
        if (c == '\r' || c == '\n') {
            ended = true;
            ++buf->cursor;
            const char partner = (c == '\r') ? '\n' : '\r';
            if (buf->cursor < buf->length && buf->data[buf->cursor] == partner) ++buf->cursor;
        }
    }
    if (complete != nullptr) *complete = ended ? 1 : 0;
    if (out != nullptr && out_size > 0) out[copied] = '\0';
    return static_cast<long>(copied);
}

void expbuf_extract_longint(expbuf_s_t* buf, long* value, int* found) {
    *value = 0;
    *found = 0;
    uint64_t start = buf->cursor;
    while (start < buf->length && isBlank(buf->data[start])) ++start;
    if (start >= buf->length) return;
    uint64_t end = start;
    while (end < buf->length && !isBlank(buf->data[end])) ++end;
    // The content is not NUL-terminated: only a token that white space ends
    // can be handed to strtol without reading past the data.
    if (end >= buf->length) return;
    char* stop = nullptr;
    const long parsed = std::strtol(buf->data + start, &stop, 10);
    if (stop == buf->data + start) return;
    *value = parsed;
    *found = 1;
    buf->cursor = static_cast<uint64_t>(stop - buf->data);
}

void expbuf_move_data(expbuf_s_t* buf, char* to, char* from) {
    if (buf->data == nullptr || to < buf->data || from <= to) return;
    const uint64_t toOff = static_cast<uint64_t>(to - buf->data);
    const uint64_t fromOff = static_cast<uint64_t>(from - buf->data);
    if (toOff > buf->length) return;
    if (fromOff >= buf->length) {
        buf->length = 0;
        buf->cursor = 0;
        return;
    }
    const uint64_t gap = fromOff - toOff;
    std::memmove(to, from, buf->length - fromOff);
    buf->length -= gap;
    if (buf->cursor >= fromOff) {
        buf->cursor -= gap;
    } else if (buf->cursor > toOff) {
        buf->cursor = 0;
    }
}

}  // extern "C"
