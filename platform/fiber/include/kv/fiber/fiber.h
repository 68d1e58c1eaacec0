// A request's coroutine as the code it runs sees it: who am I, park until
// someone resumes me (or a time-out), wait for a descriptor, sleep. Off a
// coroutine (a plain thread) these calls either block the thread the
// ordinary way or report that there is no coroutine, so code shared with
// threads that run no loop works in both.
//
// A coroutine always runs on the serving loop that started it. Parking
// hands its thread back to that loop, which runs another one; resume() may
// be called from any thread and queues the coroutine on its own loop. Park
// may return without a resume (a wake meant for an earlier wait): every
// caller looks at what it waits for again.
#ifndef KV_FIBER_FIBER_H
#define KV_FIBER_FIBER_H

#include <cstdint>

namespace kv::fiber {

struct Fiber;
class Loop;

enum class Woke : uint8_t { Resumed, Ready, TimedOut };

// The coroutine running on this thread, or null.
Fiber* self();
inline bool on_fiber() { return self() != nullptr; }
// Who the caller is for a hold that belongs to a request: its coroutine,
// or its thread off a coroutine.
uintptr_t owner_id();

// The serving loop of this thread (also between its coroutines), or null.
Loop* this_loop();

// Parks the calling coroutine until resume() or `timeoutMs` (negative: no
// limit). Only on a coroutine.
Woke park(int64_t timeoutMs = -1);
// Makes a parked coroutine run again on its loop; a coroutine not parked
// yet returns from its next park at once. Any thread.
void resume(Fiber* f);

// Waits until `fd` reports one of `events` (EPOLLIN, EPOLLOUT; errors and
// hang-ups are always reported) or `timeoutMs` passes (negative: no limit).
// On a coroutine the descriptor is armed in its loop's set and the
// coroutine parks; elsewhere the thread polls. Ready with the events seen
// in *revents, TimedOut, or Resumed when the descriptor cannot be waited on.
Woke wait_fd(int fd, uint32_t events, int64_t timeoutMs, uint32_t* revents = nullptr);

// For a descriptor one coroutine waits on again and again (an epoll set it
// drains itself): registered once, edge-triggered, in the loop's set, so a
// wait costs no system call. An edge that comes while nobody waits is kept
// for the next wait, which returns at once; so does the first wait, which
// registers the descriptor. The caller reads until the descriptor has
// nothing more before it waits again. forget_edge takes the descriptor out
// of the loop's set, by the same coroutine, before the descriptor is
// closed. Off a coroutine wait_edge is wait_fd.
Woke wait_edge(int fd, uint32_t events, int64_t timeoutMs);
void forget_edge(int fd);

// For a socket that one coroutine at a time reads, again and again, from
// whichever loop it runs on (a pooled back-end connection, which the next
// request may take on another thread). Its owner keeps an EdgeSlot beside
// the descriptor: the descriptor stays registered, edge-triggered for
// reading, in the set of the loop that last waited on it, so a wait on
// that loop again costs no system call; a wait on another loop moves it
// there (out of the old set, into the new one). A descriptor already
// readable when it is registered is reported at once; an edge that comes
// while nobody waits is kept for the next wait, which returns at once and
// may find nothing; the caller waits only after a read said EAGAIN. The
// owner resets the slot (`EdgeSlot{}`) when it closes the descriptor;
// closing it takes it out of the set. Off a coroutine wait_slot is wait_fd.
struct EdgeSlot {
    Loop* loop = nullptr;  // the loop whose set holds the descriptor
    uint64_t id = 0;       // that loop's mark of the registration
};
Woke wait_slot(EdgeSlot& slot, int fd, int64_t timeoutMs);
// Whether the socket of `slot` has stayed quiet since it was last read
// (nothing came for it, no bytes and no end), as the caller's loop knows
// without asking the socket: it is registered in that loop's set, the
// loop's last full look at its set was at most `freshMs` ago, and that
// look found no edge of it that nobody took. False whenever the loop cannot
// tell (another loop's socket, an edge kept, an old look, off a coroutine):
// the caller then asks the socket. slot_drained() forgets a kept edge of
// the slot once a read of the socket found nothing there.
bool slot_quiet(const EdgeSlot& slot, int fd, int64_t freshMs);
void slot_drained(const EdgeSlot& slot, int fd);

// Sleeps the coroutine (or the thread).
void sleep_ms(int64_t ms);

// Gives the thread to the loop's other ready coroutines once, then goes on.
void yield();

// Monotonic milliseconds, the clock of every time-out here.
int64_t now_ms();

}  // namespace kv::fiber

#endif
