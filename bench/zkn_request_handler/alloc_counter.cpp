// The program's own allocation entry points: each counts the call for the
// calling thread and hands it to the C library's allocator. The pool
// allocator's entry points of the daemon's library are wrapped too, so that
// what a pool allocator of the excluded memory type takes from the heap for
// itself is counted apart: the library calls them through its procedure
// linkage table, where the program's definitions come first.
#include "alloc_counter.h"

#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <new>
#include <string>

#include "call_sites.h"
#include "zkn/zkn_pool_allocator.h"

#include "../lib/libc_allocator.h"

namespace {

constexpr const char* kLabelPrefix = "heap: ";

std::atomic<uint32_t> excludedType{0};

thread_local uint64_t t_outside = 0;
thread_local uint64_t t_refills = 0;
// Depth of wrapped pool-allocator calls of the excluded type on this thread.
thread_local int t_inPool = 0;
thread_local const char* t_label = nullptr;

__attribute__((noinline)) void count() {
    if (benchsites::busy()) return;
    if (t_inPool > 0) {
        ++t_refills;
        return;
    }
    ++t_outside;
    // The frame left out: count().
    if (t_label != nullptr) benchsites::keep(t_label, 1);
}

bool excluded(const zkn_allocator_t* allocator) {
    const uint32_t type = excludedType.load(std::memory_order_relaxed);
    return type != 0 && allocator != nullptr && zkn_allocator_memory_type(allocator) == type;
}

/* Marks the thread as inside an excluded allocator for one wrapped call. */
struct InPool {
    bool on;
    explicit InPool(bool yes) : on(yes) {
        if (on) ++t_inPool;
    }
    ~InPool() {
        if (on) --t_inPool;
    }
};

template <class F>
F next(const char* name) {
    void* found = dlsym(RTLD_NEXT, name);
    if (found == nullptr) {
        fprintf(stderr, "alloc counter: %s not found after the program\n", name);
        abort();
    }
    return reinterpret_cast<F>(found);
}

using AllocFn = void* (*)(zkn_allocator_t*);
using AllocVarFn = void* (*)(zkn_allocator_t*, uint64_t);
using ReallocVarFn = void* (*)(void*, uint64_t);
using DupFn = void* (*)(void*);
using GrowFn = void (*)(zkn_allocator_t*, uint32_t, unsigned long*);
using NewFn = void (*)(uint32_t, uint32_t, const char*, uint64_t, uint32_t, zkn_allocator_t**, unsigned long*, ...);

struct Real {
    AllocFn alloc;
    AllocVarFn allocVar;
    ReallocVarFn reallocVar;
    DupFn dup;
    GrowFn grow;
    NewFn create;
};
Real real;

// Resolved before main: no allocator is used before the program starts.
__attribute__((constructor)) void resolve() {
    real.alloc = next<AllocFn>("zkn_alloc");
    real.allocVar = next<AllocVarFn>("zkn_alloc_var");
    real.reallocVar = next<ReallocVarFn>("zkn_realloc_var");
    real.dup = next<DupFn>("zkn_alloc_dup");
    real.grow = next<GrowFn>("zkn_allocator_grow");
    real.create = next<NewFn>("zkn_allocator_new");
}

}  // namespace

namespace benchalloc {

void setExcludedMemoryType(uint32_t memoryType) { excludedType = memoryType; }
uint64_t outside() { return t_outside; }
uint64_t refills() { return t_refills; }
void recordSites(const char* label) {
    static thread_local std::string prefixed;
    prefixed = std::string(kLabelPrefix) + label;
    t_label = prefixed.c_str();
}
void stopSites() { t_label = nullptr; }

std::string siteReport(int top) { return benchsites::report(kLabelPrefix, top, "allocations"); }

}  // namespace benchalloc

// ---- the C library's entry points ----
extern "C" {

void* malloc(size_t size) {
    count();
    return __libc_malloc(size);
}

void* calloc(size_t n, size_t size) {
    count();
    return __libc_calloc(n, size);
}

void* realloc(void* block, size_t size) {
    // Shrinking to nothing frees; anything else may take a new block.
    if (size != 0) count();
    return __libc_realloc(block, size);
}

void* memalign(size_t alignment, size_t size) {
    count();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
    count();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    count();
    void* block = __libc_memalign(alignment, size);
    if (block == nullptr) return ENOMEM;
    *out = block;
    return 0;
}

// ---- the pool allocator's entry points ----
void* zkn_alloc(zkn_allocator_t* allocator) {
    InPool in(excluded(allocator));
    return real.alloc(allocator);
}

void* zkn_alloc_var(zkn_allocator_t* allocator, uint64_t size) {
    InPool in(excluded(allocator));
    return real.allocVar(allocator, size);
}

void* zkn_realloc_var(void* block, uint64_t size) {
    InPool in(block != nullptr && excluded(zkn_alloc_owner(block)));
    return real.reallocVar(block, size);
}

void* zkn_alloc_dup(void* block) {
    InPool in(block != nullptr && excluded(zkn_alloc_owner(block)));
    return real.dup(block);
}

void zkn_allocator_grow(zkn_allocator_t* allocator, uint32_t n, unsigned long* status) {
    InPool in(excluded(allocator));
    real.grow(allocator, n, status);
}

void zkn_allocator_new(uint32_t flags, uint32_t memory_type, const char* name, uint64_t block_size,
                       uint32_t initial_count, zkn_allocator_t** out, unsigned long* status, ...) {
    const uint32_t type = excludedType.load(std::memory_order_relaxed);
    InPool in(type != 0 && memory_type == type);
    if ((flags & ZKN_ALLOC_OWN_PATTERN) == 0) {
        real.create(flags, memory_type, name, block_size, initial_count, out, status);
        return;
    }
    va_list more;
    va_start(more, status);
    const unsigned char* pattern = va_arg(more, const unsigned char*);
    const size_t length = va_arg(more, size_t);
    va_end(more);
    real.create(flags, memory_type, name, block_size, initial_count, out, status, pattern, length);
}

}  // extern "C"

// ---- operator new, every form ----
namespace {
void* kvbenchNew(size_t size) {
    count();
    return __libc_malloc(size != 0 ? size : 1);
}
void* kvbenchNewAligned(size_t size, std::align_val_t alignment) {
    count();
    return __libc_memalign(static_cast<size_t>(alignment), size != 0 ? size : 1);
}
// Blocks of the C library's allocator: freed as such.
void kvbenchDelete(void* block) { free(block); }
}  // namespace

#include "../lib/operator_new_forms.h"
