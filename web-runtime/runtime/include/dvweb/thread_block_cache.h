// Small blocks a thread frees, kept for its next allocations of the same
// size class: objects that every request makes and drops (a message body's
// stream wrapper, say) then cost no heap call once the thread has served a
// few. A class opts in by forwarding its operator new and its sized
// operator delete here; blocks freed by another thread join that thread's
// keeping, and each thread keeps a bounded number per size class.
#ifndef DVWEB_THREAD_BLOCK_CACHE_H
#define DVWEB_THREAD_BLOCK_CACHE_H

#include <cstddef>
#include <new>

#include "dvweb/thread_keeping_end.h"

namespace thread_block_cache {

namespace detail {

template <std::size_t Size, std::size_t Count>
struct Kept {
    static constexpr std::size_t kCount = Count;
    // Plain data (zero at the thread's start): reaching it costs one
    // thread-local look-up and no initialisation check.
    void* blocks[kCount];
    std::size_t count;
    // Set once the thread's keeping is gone (its exit): blocks freed after
    // that go straight back.
    bool gone;
    // The thread's exit is to free what it keeps.
    bool watched;

    // Not inlined, so that a caller looks the record up once however
    // often it uses it (the compiler would repeat the look-up per use).
    [[gnu::noinline]] static Kept* mine() {
        static thread_local Kept kept;
        return &kept;
    }
    // At the thread's exit (watched from its first kept block).
    void endOfThread() {
        gone = true;
        for (std::size_t i = 0; i < count; ++i) ::operator delete(blocks[i]);
        count = 0;
    }
    static void* take() {
        Kept* k = mine();
        if (!k->gone && k->count > 0) return k->blocks[--k->count];
        return ::operator new(Size);
    }
    static void give(void* block) {
        Kept* k = mine();
        if (!k->gone && k->count < kCount) {
            if (!k->watched) thread_keeping::watchEnd(k);
            k->blocks[k->count++] = block;
            return;
        }
        ::operator delete(block);
    }
};

}  // namespace detail

// The size classes; larger objects use the heap directly. A serving thread
// may run as many requests at once as the daemon has workers (the clients
// of parked connections come back on the thread they were parked on), each
// holding a few blocks of the small classes: a thread keeps enough for
// that, or every request beyond the kept count allocates and frees its own.
// Fewer of the larger blocks are kept (a request head's copy, say: a thread
// has few in hand at once).
constexpr std::size_t kSmallKept = 256;
constexpr std::size_t kLargeKept = 32;

inline void* allocate(std::size_t size) {
    if (size <= 64) return detail::Kept<64, kSmallKept>::take();
    if (size <= 128) return detail::Kept<128, kSmallKept>::take();
    if (size <= 256) return detail::Kept<256, kSmallKept>::take();
    if (size <= 512) return detail::Kept<512, kSmallKept>::take();
    if (size <= 1024) return detail::Kept<1024, kLargeKept>::take();
    if (size <= 2048) return detail::Kept<2048, kLargeKept>::take();
    if (size <= 4096) return detail::Kept<4096, kLargeKept>::take();
    if (size <= 8192) return detail::Kept<8192, kLargeKept>::take();
    return ::operator new(size);
}

// `size` is the one the block was allocated for (a sized delete's).
inline void release(void* block, std::size_t size) {
    if (block == nullptr) return;
    if (size <= 64) return detail::Kept<64, kSmallKept>::give(block);
    if (size <= 128) return detail::Kept<128, kSmallKept>::give(block);
    if (size <= 256) return detail::Kept<256, kSmallKept>::give(block);
    if (size <= 512) return detail::Kept<512, kSmallKept>::give(block);
    if (size <= 1024) return detail::Kept<1024, kLargeKept>::give(block);
    if (size <= 2048) return detail::Kept<2048, kLargeKept>::give(block);
    if (size <= 4096) return detail::Kept<4096, kLargeKept>::give(block);
    if (size <= 8192) return detail::Kept<8192, kLargeKept>::give(block);
    ::operator delete(block);
}

}  // namespace thread_block_cache

#endif
