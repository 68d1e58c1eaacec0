// What a coroutine is, inside the library.
#ifndef KV_FIBER_FIBER_IMPL_H
#define KV_FIBER_FIBER_IMPL_H

#include <atomic>
#include <cstdint>
#include <functional>

#include <boost/context/fiber.hpp>

#include "kv/fiber/fiber.h"
#include "kv/fiber/fiber_local.h"
#include "kv/fiber/parker.h"
#include "kv/fiber/stack_pool.h"

namespace kv::fiber {

struct Fiber {
    // The parking word: running, parked, or running with a wake pending
    // (a resume that came before its park). Whoever moves it from parked
    // to running queues the coroutine, once.
    static constexpr uint32_t kRunning = 0;
    static constexpr uint32_t kParked = 1;
    static constexpr uint32_t kWakePending = 2;
    std::atomic<uint32_t> word{kRunning};
    Woke wokeBy = Woke::Resumed;

    Loop* home = nullptr;
    std::function<void()> body;
    boost::context::fiber ctx;      // the coroutine, while it does not run
    boost::context::fiber loopCtx;  // its loop, while it runs
    Stack stack;
    bool done = false;

    int64_t deadline = 0;  // of its timer, while one is set
    int timerIndex = -1;   // in the loop's heap, -1: none
    int waitFd = -1;       // the descriptor it waits on, -1: none
    uint32_t revents = 0;

    void* locals[kMaxLocals] = {};
    int localsIn = 0;  // the swaps done when it was switched in
    bool carries = true;  // false: switching to it swaps nothing
    void* tsan = nullptr;
    Parker parker;
    // Its loop's reference, and one per hold of its parker: the last one
    // let go deletes it (see hold()).
    std::atomic<uint32_t> refs{1};
};

// Lets one reference go; the last deletes the coroutine.
void release(Fiber* f);

// The registry of travelling state (fiber_local.cpp).
void swap_locals_in(Fiber* f);
void swap_locals_out(Fiber* f);
void release_locals(Fiber* f);

}  // namespace kv::fiber

#endif
