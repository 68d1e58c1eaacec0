// Heap calls of a live process, counted by allocator entry points loaded
// before the C library's (LD_PRELOAD): malloc, calloc, realloc, the aligned
// forms, free and every form of operator new and delete, each with the
// bytes asked for. The counts live in a small file of the directory named by
// KV_HEAP_COUNTER_DIR ("heap.<pid>", one per process, a forked child gets
// its own), mapped shared, so that a script reads them while the process
// runs, before and after a load, without stopping or signalling it. Without
// KV_HEAP_COUNTER_DIR the process is counted but nothing is written.
//
// The counters are relaxed atomics: they cost a few instructions per call
// and never a lock, so the counted process behaves as it does without them.
#include "heap_counter.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <new>

#include "../lib/libc_allocator.h"

namespace {

// Where the counts go until the file is mapped (the loader and the
// libraries' constructors allocate before ours runs), and in a process
// without a counter directory.
kv_heap_counts startCounts;
kv_heap_counts* counts = &startCounts;

inline void add(uint64_t& field, uint64_t n) { __atomic_fetch_add(&field, n, __ATOMIC_RELAXED); }

inline void allocated(int kind, size_t size) {
    kv_heap_counts* c = counts;
    add(c->calls[kind], 1);
    add(c->bytes[kind], size);
}

inline void released(int kind, void* block) {
    if (block != nullptr) add(counts->calls[kind], 1);
}

// Writes the decimal digits of `n` at `out`; returns the end. Used where
// formatting functions must not run (the child of a fork).
char* decimal(char* out, unsigned long n) {
    char digits[24];
    int length = 0;
    do {
        digits[length++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    while (length > 0) *out++ = digits[--length];
    return out;
}

// Maps "<dir>/heap.<pid>" and moves the counts there. Only system calls and
// plain copies: it also runs in the child of a fork of a threaded process.
void mapCounts(bool fresh) {
    const char* dir = getenv("KV_HEAP_COUNTER_DIR");
    if (dir == nullptr || dir[0] == '\0') return;
    char path[4096];
    const size_t dirLength = strlen(dir);
    if (dirLength + 32 > sizeof path) return;
    memcpy(path, dir, dirLength);
    char* end = path + dirLength;
    memcpy(end, "/heap.", 6);
    end = decimal(end + 6, static_cast<unsigned long>(getpid()));
    *end = '\0';
    const int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    void* mapped = MAP_FAILED;
    if (ftruncate(fd, sizeof(kv_heap_counts)) == 0) {
        mapped = mmap(nullptr, sizeof(kv_heap_counts), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    close(fd);
    if (mapped == MAP_FAILED) return;
    auto* file = static_cast<kv_heap_counts*>(mapped);
    // A forked child starts from nothing: what its parent did is the
    // parent's. Calls between the copy and the switch are lost, which only
    // happens while the process starts.
    if (!fresh) memcpy(file, counts, sizeof *file);
    file->magic = KV_HEAP_COUNTS_MAGIC;
    file->pid = static_cast<uint64_t>(getpid());
    __atomic_store_n(&counts, file, __ATOMIC_RELEASE);
}

// The child inherits the parent's shared mapping: it stops counting there
// before anything else, whether or not a file of its own can be made.
void inChild() {
    memset(&startCounts, 0, sizeof startCounts);
    __atomic_store_n(&counts, &startCounts, __ATOMIC_RELEASE);
    mapCounts(true);
}

__attribute__((constructor(101))) void start() {
    mapCounts(false);
    pthread_atfork(nullptr, nullptr, inChild);
}

}  // namespace

// ---- the C library's entry points ----
extern "C" {

void* malloc(size_t size) {
    allocated(KV_HEAP_MALLOC, size);
    return __libc_malloc(size);
}

void* calloc(size_t n, size_t size) {
    allocated(KV_HEAP_CALLOC, n * size);
    return __libc_calloc(n, size);
}

void* realloc(void* block, size_t size) {
    // realloc(p, 0) frees; realloc(nullptr, n) is a malloc; anything else
    // may move the block, and counts as one allocation of its new size.
    if (size == 0 && block != nullptr) {
        released(KV_HEAP_FREE, block);
    } else {
        allocated(KV_HEAP_REALLOC, size);
    }
    return __libc_realloc(block, size);
}

void* reallocarray(void* block, size_t n, size_t size) {
    size_t total;
    if (__builtin_mul_overflow(n, size, &total)) {
        errno = ENOMEM;
        return nullptr;
    }
    return realloc(block, total);
}

void free(void* block) {
    released(KV_HEAP_FREE, block);
    __libc_free(block);
}

void* memalign(size_t alignment, size_t size) {
    allocated(KV_HEAP_ALIGNED, size);
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
    allocated(KV_HEAP_ALIGNED, size);
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    allocated(KV_HEAP_ALIGNED, size);
    void* block = __libc_memalign(alignment, size);
    if (block == nullptr) return ENOMEM;
    *out = block;
    return 0;
}

void* valloc(size_t size) {
    allocated(KV_HEAP_ALIGNED, size);
    return __libc_memalign(static_cast<size_t>(sysconf(_SC_PAGESIZE)), size);
}

void* pvalloc(size_t size) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t rounded = (size + page - 1) & ~(page - 1);
    allocated(KV_HEAP_ALIGNED, rounded);
    return __libc_memalign(page, rounded);
}

}  // extern "C"

// ---- operator new and delete, every form ----
namespace {

void* kvbenchNew(size_t size) {
    allocated(KV_HEAP_NEW, size);
    return __libc_malloc(size != 0 ? size : 1);
}

void* kvbenchNewAligned(size_t size, std::align_val_t alignment) {
    allocated(KV_HEAP_NEW, size);
    return __libc_memalign(static_cast<size_t>(alignment), size != 0 ? size : 1);
}

void kvbenchDelete(void* block) {
    released(KV_HEAP_DELETE, block);
    __libc_free(block);
}

}  // namespace

#include "../lib/operator_new_forms.h"
