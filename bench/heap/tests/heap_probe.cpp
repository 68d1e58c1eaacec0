// Makes a known set of heap calls under the LD_PRELOAD counter and prints
// what its own counts file says they were: the calls and bytes of each kind
// between a reading before and one after ("<kind> <calls> <bytes>" lines),
// so that what the process did before (the loader, the C++ library's
// start) does not enter them. "fork" instead prints the child's pid: the
// child's calls are in a file of its own.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <new>

#include "../heap_counter.h"

namespace {

// The pointer escapes: the compiler may not drop a call whose block is
// never used.
void keep(void* p) { asm volatile("" : : "r"(p) : "memory"); }

bool readCounts(kv_heap_counts& out) {
    char path[4096];
    snprintf(path, sizeof path, "%s/heap.%d", getenv("KV_HEAP_COUNTER_DIR"), static_cast<int>(getpid()));
    const int fd = open(path, O_RDONLY);
    if (fd < 0) return false;
    const bool whole = read(fd, &out, sizeof out) == static_cast<ssize_t>(sizeof out);
    close(fd);
    return whole && out.magic == KV_HEAP_COUNTS_MAGIC;
}

void run(const char* what) {
    if (strcmp(what, "new") == 0) {
        void* blocks[10];
        for (void*& b : blocks) keep(b = ::operator new(100));
        for (void* b : blocks) ::operator delete(b);
        int* array = new int[25];
        keep(array);
        delete[] array;
        void* aligned = ::operator new(64, std::align_val_t(64));
        keep(aligned);
        ::operator delete(aligned, std::align_val_t(64));
        void* quiet = ::operator new(8, std::nothrow);
        keep(quiet);
        ::operator delete(quiet, std::nothrow);
    } else if (strcmp(what, "malloc") == 0) {
        void* a = malloc(10);
        void* b = calloc(3, 4);
        keep(a);
        keep(b);
        free(a);
        free(b);
        free(nullptr);  // not a release of anything
    } else if (strcmp(what, "realloc") == 0) {
        // Through a pointer the compiler can't see is null: it turns
        // realloc(nullptr, n) into malloc(n) otherwise.
        void* volatile none = nullptr;
        void* p = realloc(none, 16);
        keep(p);
        p = realloc(p, 4000);
        keep(p);
        keep(realloc(p, 0));  // frees
    } else if (strcmp(what, "aligned") == 0) {
        void* a = aligned_alloc(64, 128);
        void* b = nullptr;
        if (posix_memalign(&b, 256, 512) != 0) exit(3);
        void* c = nullptr;
        // A bad alignment is refused and counts nothing.
        if (posix_memalign(&c, 3, 8) == 0) exit(3);
        keep(a);
        keep(b);
        free(a);
        free(b);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    if (strcmp(argv[1], "fork") == 0) {
        const pid_t child = fork();
        if (child == 0) {
            void* p = malloc(7);
            keep(p);
            free(p);
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        printf("%d\n", static_cast<int>(child));
        return 0;
    }
    kv_heap_counts before{}, after{};
    if (!readCounts(before)) return 4;
    run(argv[1]);
    if (!readCounts(after)) return 4;
    static const char* const kinds[KV_HEAP_KINDS] = {"malloc", "calloc", "realloc", "aligned", "new", "free", "delete"};
    for (int k = 0; k < KV_HEAP_KINDS; ++k) {
        printf("%s %llu %llu\n", kinds[k], static_cast<unsigned long long>(after.calls[k] - before.calls[k]),
               static_cast<unsigned long long>(after.bytes[k] - before.bytes[k]));
    }
    return 0;
}
