#include "kv/fiber/stack_pool.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Under valgrind (callgrind measures the road) a switch to a coroutine's
// stack is told apart from a wild stack pointer only for stacks it knows.
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define KV_STACK_REGISTER(low, high) VALGRIND_STACK_REGISTER(low, high)
#else
#define KV_STACK_REGISTER(low, high) 0
#endif

namespace kv::fiber {

namespace {
std::atomic<size_t> g_wanted{0};
}

size_t StackPool::pageSize() {
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return page;
}

StackPool::StackPool(size_t size) : size_((size + pageSize() - 1) / pageSize() * pageSize()) {}

StackPool::~StackPool() {
    for (const Stack& s : free_) munmap(guardOf(s), s.size + pageSize());
}

void* StackPool::guardOf(const Stack& s) {
    return static_cast<char*>(s.top) - s.size - pageSize();
}

Stack StackPool::take() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (!free_.empty()) {
            const Stack s = free_.back();
            free_.pop_back();
            return s;
        }
        ++mapped_;
    }
    const size_t total = size_ + pageSize();
    void* base = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK,
                      -1, 0);
    if (base == MAP_FAILED || mprotect(base, pageSize(), PROT_NONE) != 0) {
        // No stack, no coroutine: the process cannot serve and says why.
        std::fprintf(stderr, "out of memory for a coroutine stack of %zu bytes\n", total);
        std::abort();
    }
    char* top = static_cast<char*>(base) + total;
    [[maybe_unused]] const unsigned id = KV_STACK_REGISTER(top - size_, top);
    return Stack{top, size_};
}

void StackPool::give(const Stack& s) {
    // The lowest word written, looked for from the bottom up: stacks are
    // given back when their coroutine ends, rarely.
    const auto* word = reinterpret_cast<const uint64_t*>(static_cast<char*>(s.top) - s.size);
    const auto* end = reinterpret_cast<const uint64_t*>(s.top);
    while (word < end && *word == 0) ++word;
    const size_t used = static_cast<size_t>(reinterpret_cast<const char*>(end) - reinterpret_cast<const char*>(word));
    size_t seen = deepest_.load(std::memory_order_relaxed);
    while (used > seen && !deepest_.compare_exchange_weak(seen, used, std::memory_order_relaxed)) {
    }
    std::lock_guard<std::mutex> hold(mutex_);
    free_.push_back(s);
}

size_t StackPool::mapped() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return mapped_;
}

size_t StackPool::kept() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return free_.size();
}

void set_stack_size(size_t bytes) { g_wanted.store(bytes); }

StackPool& stacks() {
    static StackPool* pool = [] {
        auto* made = new StackPool(g_wanted.load() != 0 ? g_wanted.load() : StackPool::kDefaultSize);
        // KV_FIBER_STACK_REPORT=1 (standard error) or a file to append to:
        // the deepest use is told at exit, for measuring what the road's
        // coroutines need.
        if (const char* report = std::getenv("KV_FIBER_STACK_REPORT"); report != nullptr && *report != '\0') {
            std::atexit([] {
                StackPool& p = stacks();
                const char* to = std::getenv("KV_FIBER_STACK_REPORT");
                FILE* out = to != nullptr && to[0] == '/' ? std::fopen(to, "a") : stderr;
                if (out == nullptr) return;
                std::fprintf(out, "coroutine stacks: %zu mapped of %zu bytes, deepest use %zu bytes\n", p.mapped(),
                             p.size(), p.deepest());
                if (out != stderr) std::fclose(out);
            });
        }
        return made;
    }();
    return *pool;
}

}  // namespace kv::fiber
