// The layout of a process's heap counts as bench/heap/heap_counter.cpp keeps
// them in its file "heap.<pid>" (native byte order, 64-bit fields), and as
// bench/heap/heap_counts.py reads them.
#ifndef KV_BENCH_HEAP_COUNTER_H
#define KV_BENCH_HEAP_COUNTER_H

#include <stdint.h>

// "kvheap01": a file of another layout is refused by the reader.
#define KV_HEAP_COUNTS_MAGIC 0x313070616568766bULL

enum kv_heap_kind {
    KV_HEAP_MALLOC,
    KV_HEAP_CALLOC,
    KV_HEAP_REALLOC,
    KV_HEAP_ALIGNED,  // memalign, aligned_alloc, posix_memalign, valloc, pvalloc
    KV_HEAP_NEW,      // every form of operator new, aligned ones too
    KV_HEAP_FREE,     // free, and realloc to nothing
    KV_HEAP_DELETE,   // every form of operator delete
    KV_HEAP_KINDS
};

struct kv_heap_counts {
    uint64_t magic;
    uint64_t pid;
    uint64_t calls[KV_HEAP_KINDS];
    // Bytes asked for; zero for the releasing kinds.
    uint64_t bytes[KV_HEAP_KINDS];
};

#endif
