#include "webcore/dvw_memory.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern "C" {

xmemfailure_fn_t xmemfailure = xmemerr;

void xmemerr(const char*, size_t) {
    // Nothing may be allocated here: the heap is exhausted.
    static const char note[] = "Not enough system memory is available for allocation.";
    ssize_t ignored = write(STDERR_FILENO, note, sizeof note - 1);
    (void)ignored;
    abort();
}

void* xmalloc(size_t size) {
    if (size == 0) return nullptr;
    void* p;
    while ((p = malloc(size)) == nullptr) xmemfailure("malloc", size);
    return p;
}

void* xcalloc(size_t count, size_t size) {
    void* p;
    // calloc may legitimately return NULL for a zero total; ask for one byte then.
    if (count == 0 || size == 0) count = size = 1;
    while ((p = calloc(count, size)) == nullptr) xmemfailure("calloc", count);
    return p;
}

void* xrealloc(void* block, size_t size) {
    void* p;
    // realloc(block, 0) frees the block and may return NULL; keep a live block instead.
    if (size == 0) size = 1;
    while ((p = realloc(block, size)) == nullptr) xmemfailure("remalloc", size);
    return p;
}

char* xstrdup(const char* text) {
    size_t n = strlen(text) + 1;
    char* copy = static_cast<char*>(xmalloc(n));
    memcpy(copy, text, n);
    return copy;
}

}  // extern "C"
