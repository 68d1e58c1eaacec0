// No blocking wait on a serving thread. A serving thread runs every request
// of its loop: one of them that waits in the kernel (a condition, a sleep,
// a poll on its socket, a name look-up, a directory or HTTP exchange) holds
// up all the others until its peer answers. Such waits park on the loop or
// run on the blocking pool instead.
//
// Every blocking wait of our own layers calls check_may_block() where its
// thread would wait. In the builds that carry the tests and in debug builds
// (KV_ROAD_LOCK_CHECK) a call on a serving thread, in one of its coroutines
// or in the loop between them, ends the process with the call's name and
// the thread's stack on standard error; on any other thread (a plain one,
// the blocking pool's) it does nothing. With KV_FIBER_BLOCK_REPORT=FILE
// the name and stack are appended to FILE instead and the process goes on:
// for finding all of them in one run of a suite.
#ifndef KV_FIBER_MAY_BLOCK_H
#define KV_FIBER_MAY_BLOCK_H

#include <cstdint>

namespace kv::fiber {

// True on a serving thread (a thread that runs a loop).
bool on_serving_thread();

// `call` names the wait for the report ("getaddrinfo", "kvthread_cond_wait").
void check_may_block(const char* call);

// Waits caught so far in this process (reported, or counted before the end).
uint64_t blocking_waits_caught();

}  // namespace kv::fiber

// The same check by a C name, for libraries loaded at run time that find it
// with dlsym(RTLD_DEFAULT, "kv_fiber_check_may_block") when the process
// carries it (and wait unchecked when it does not).
extern "C" void kv_fiber_check_may_block(const char* call);

#endif
