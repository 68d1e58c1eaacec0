// The C library's own allocator under its public names: a heap counter
// that replaces malloc and the rest hands each call on to these.
#ifndef KV_BENCH_LIBC_ALLOCATOR_H
#define KV_BENCH_LIBC_ALLOCATOR_H

#include <stddef.h>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* block);
}

#endif
