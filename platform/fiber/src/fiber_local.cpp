#include "kv/fiber/fiber_local.h"

#include <atomic>
#include <mutex>

#include "fiber_impl.h"

namespace kv::fiber {

namespace {
struct Entry {
    LocalSwap swap;
    LocalRelease release;
};
Entry g_entries[kMaxLocals];
std::atomic<int> g_count{0};
std::mutex g_mutex;
}  // namespace

int register_local(LocalSwap swap, LocalRelease release) {
    std::lock_guard<std::mutex> hold(g_mutex);
    const int n = g_count.load();
    if (n >= kMaxLocals) return -1;
    g_entries[n] = Entry{swap, release};
    g_count.store(n + 1);  // published after the entry is written
    return n;
}

void swap_locals_in(Fiber* f) {
    const int n = g_count.load(std::memory_order_acquire);
    for (int i = 0; i < n; ++i) g_entries[i].swap(&f->locals[i]);
    f->localsIn = n;
}

// The same swaps as on the way in, even when one was registered meanwhile.
void swap_locals_out(Fiber* f) {
    for (int i = f->localsIn - 1; i >= 0; --i) g_entries[i].swap(&f->locals[i]);
}

void release_locals(Fiber* f) {
    const int n = g_count.load(std::memory_order_acquire);
    for (int i = 0; i < n; ++i) {
        if (f->locals[i] != nullptr && g_entries[i].release != nullptr) g_entries[i].release(f->locals[i]);
        f->locals[i] = nullptr;
    }
}

}  // namespace kv::fiber
