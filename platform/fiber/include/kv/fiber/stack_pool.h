// Stacks of the request coroutines: one fixed size, mapped once and reused,
// each with an inaccessible guard page below it so that running off the
// end faults instead of writing over a neighbour. A stack's pages are only
// backed by memory once touched, so a coroutine that stays shallow costs
// what it touched, however large the size.
#ifndef KV_FIBER_STACK_POOL_H
#define KV_FIBER_STACK_POOL_H

#include <atomic>
#include <cstddef>
#include <mutex>
#include <vector>

namespace kv::fiber {

struct Stack {
    void* top = nullptr;   // highest address: stacks grow down from here
    size_t size = 0;       // usable bytes below top (the guard page not counted)
};

class StackPool {
  public:
    static constexpr size_t kDefaultSize = 256 * 1024;

    explicit StackPool(size_t size = kDefaultSize);
    ~StackPool();
    StackPool(const StackPool&) = delete;
    StackPool& operator=(const StackPool&) = delete;

    // A stack of this pool's size, a kept one when there is one.
    Stack take();
    void give(const Stack& s);

    size_t size() const { return size_; }
    size_t mapped() const;  // stacks made so far
    size_t kept() const;    // of those, free for reuse
    // The most any stack given back had used: bytes from its top down to
    // the lowest one written (a fresh stack is all zero, so this counts the
    // deepest call a coroutine of the pool reached).
    size_t deepest() const { return deepest_.load(std::memory_order_relaxed); }
    static size_t pageSize();
    // The lowest address of a stack's guard page.
    static void* guardOf(const Stack& s);

  private:
    const size_t size_;
    mutable std::mutex mutex_;
    std::vector<Stack> free_;
    size_t mapped_ = 0;
    std::atomic<size_t> deepest_{0};
};

// The process's pool, of the size set before its first use (0: the default).
StackPool& stacks();
void set_stack_size(size_t bytes);

}  // namespace kv::fiber

#endif
