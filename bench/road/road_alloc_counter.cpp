// The program's allocation entry points: each counts the call in
// process-wide relaxed counters and hands it to the C library's allocator.
// The daemon's shared libraries call them through their procedure linkage
// tables, where the program's definitions come first.
#include "road_alloc_counter.h"

#include "../lib/frame_text.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <new>
#include <vector>

#include "../lib/libc_allocator.h"

namespace {

std::atomic<uint64_t> g_allocations{0};
std::atomic<uint64_t> g_releases{0};
std::atomic<uint64_t> g_bytes{0};
std::atomic<bool> g_sites{false};

// Set while this thread keeps a call stack: the keeping allocates too.
thread_local bool t_busy = false;

constexpr int kFrames = 28;
using Stack = std::vector<void*>;
std::mutex sitesLock;
std::map<Stack, uint64_t>* sites = nullptr;
uint64_t sitesTotal = 0;

void keepSite() {
    t_busy = true;
    void* frames[kFrames];
    const int n = backtrace(frames, kFrames);
    // Frames 0 and 1 are this function and count().
    Stack stack(frames + std::min(n, 2), frames + n);
    {
        std::lock_guard<std::mutex> hold(sitesLock);
        if (sites == nullptr) sites = new std::map<Stack, uint64_t>;
        ++(*sites)[stack];
        ++sitesTotal;
    }
    t_busy = false;
}

__attribute__((noinline)) void count(size_t size) {
    if (t_busy) return;
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    g_bytes.fetch_add(size, std::memory_order_relaxed);
    if (g_sites.load(std::memory_order_relaxed)) keepSite();
}

void countFree(void* block) {
    if (block != nullptr && !t_busy) g_releases.fetch_add(1, std::memory_order_relaxed);
}

// Resolved before main: the unwinder is loaded on its first use, which
// must not happen inside a counted call.
__attribute__((constructor)) void prepare() {
    void* frames[2];
    backtrace(frames, 2);
}


bool inLibc(void* address) {
    Dl_info info{};
    if (dladdr(static_cast<char*>(address) - 1, &info) == 0 || info.dli_fname == nullptr) return false;
    const char* module = strrchr(info.dli_fname, '/');
    module = module != nullptr ? module + 1 : info.dli_fname;
    return strncmp(module, "libc.so", 7) == 0 || strncmp(module, "libstdc++", 9) == 0 ||
           strncmp(module, "bench_road", 10) == 0;
}

}  // namespace

namespace roadalloc {

uint64_t allocations() { return g_allocations.load(std::memory_order_relaxed); }
uint64_t releases() { return g_releases.load(std::memory_order_relaxed); }
uint64_t bytes() { return g_bytes.load(std::memory_order_relaxed); }
void recordSites(bool on) {
    if (on) {
        // A new recording starts empty: each report shows its own requests.
        t_busy = true;
        {
            std::lock_guard<std::mutex> hold(sitesLock);
            if (sites != nullptr) sites->clear();
            sitesTotal = 0;
        }
        t_busy = false;
    }
    g_sites.store(on, std::memory_order_relaxed);
}

std::string siteReport(int top, uint64_t per) {
    t_busy = true;
    std::string out;
    {
        std::lock_guard<std::mutex> hold(sitesLock);
        if (sites != nullptr) {
            std::vector<std::pair<uint64_t, const Stack*>> order;
            for (const auto& [stack, n] : *sites) order.emplace_back(n, &stack);
            std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
            char line[128];
            snprintf(line, sizeof line, "%llu allocations kept, %.2f per request\n",
                     static_cast<unsigned long long>(sitesTotal),
                     per > 0 ? static_cast<double>(sitesTotal) / static_cast<double>(per) : 0.0);
            out += line;
            for (int i = 0; i < top && i < static_cast<int>(order.size()); ++i) {
                const auto& [n, stack] = order[static_cast<size_t>(i)];
                snprintf(line, sizeof line, "-- %.2f per request (%llu), %zu frames\n",
                         per > 0 ? static_cast<double>(n) / static_cast<double>(per) : 0.0,
                         static_cast<unsigned long long>(n), stack->size());
                out += line;
                // The allocator's own frames first, then the daemon's, up to
                // ten of them.
                int shown = 0;
                for (void* frame : *stack) {
                    const bool own = !inLibc(frame);
                    out += "  | " + bench_frames::frameText(frame) + "\n";
                    if (own && ++shown == 10) break;
                }
            }
        }
    }
    t_busy = false;
    return out;
}

}  // namespace roadalloc

// ---- the C library's entry points ----
extern "C" {

void* malloc(size_t size) {
    count(size);
    return __libc_malloc(size);
}

void* calloc(size_t n, size_t size) {
    count(n * size);
    return __libc_calloc(n, size);
}

void* realloc(void* block, size_t size) {
    // Shrinking to nothing frees; anything else may take a new block.
    if (size != 0) count(size);
    else countFree(block);
    return __libc_realloc(block, size);
}

void free(void* block) {
    countFree(block);
    __libc_free(block);
}

void* memalign(size_t alignment, size_t size) {
    count(size);
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
    count(size);
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    count(size);
    void* block = __libc_memalign(alignment, size);
    if (block == nullptr) return ENOMEM;
    *out = block;
    return 0;
}

}  // extern "C"

// ---- operator new and delete, every form ----
namespace {
void* kvbenchNew(size_t size) {
    count(size);
    return __libc_malloc(size != 0 ? size : 1);
}
void* kvbenchNewAligned(size_t size, std::align_val_t alignment) {
    count(size);
    return __libc_memalign(static_cast<size_t>(alignment), size != 0 ? size : 1);
}
void kvbenchDelete(void* block) { free(block); }
}  // namespace

#include "../lib/operator_new_forms.h"
