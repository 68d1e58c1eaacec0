// State that travels with a coroutine. A module whose thread-wide value
// belongs to the request being served (the current request handle, the
// trace transaction, the session holds taken ...) registers a swap: each
// time the loop switches to a coroutine it exchanges the thread's value
// with the one the coroutine keeps, and exchanges them back when the
// coroutine parks or ends. So the code keeps reading its thread-wide value,
// and that value is the running request's own, never one left by another
// request on the same thread while this one waited.
//
// `swap(slot)` exchanges the thread's value with *slot (null the first
// time for a coroutine); `release(value)` frees what a coroutine kept when
// it ends (may be null). A swap may also do no exchange and only reset
// thread state on each switch (slot unused).
#ifndef KV_FIBER_FIBER_LOCAL_H
#define KV_FIBER_FIBER_LOCAL_H

namespace kv::fiber {

constexpr int kMaxLocals = 16;

using LocalSwap = void (*)(void** slot);
using LocalRelease = void (*)(void* value);

// Registers once per process (before or after coroutines run); the index,
// or -1 when all slots are taken.
int register_local(LocalSwap swap, LocalRelease release);

// Registers at static initialisation: `static kv::fiber::TravelsWith t{swap, release};`
struct TravelsWith {
    TravelsWith(LocalSwap swap, LocalRelease release) { register_local(swap, release); }
};

// Said by a coroutine that touches none of the travelling state (one that
// only watches descriptors and hands work on): switching to it from then
// on swaps nothing, and the thread keeps holding the state of the
// coroutine that ran before it. No effect off a coroutine.
void carry_nothing();

}  // namespace kv::fiber

#endif
