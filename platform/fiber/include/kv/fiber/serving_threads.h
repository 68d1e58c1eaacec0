// The process's serving threads: one loop each, as many as the cores the
// process may run on unless set otherwise, started when the first user asks for them and stopped when the
// last one lets go (so a process that serves nothing runs none, and tests
// that start and stop pools leave no thread behind). Work is placed on the
// loops round-robin; a coroutine stays on the loop it started on.
#ifndef KV_FIBER_SERVING_THREADS_H
#define KV_FIBER_SERVING_THREADS_H

#include <cstdint>
#include <functional>

namespace kv::fiber {

class Loop;

class ServingThreads {
  public:
    // The count the next start uses (0: one per core it may run on).
    static void setCount(int32_t threads);
    static int32_t configuredCount();
    // Takes a hold on the threads, starting them with the first hold.
    static void acquire();
    // Lets a hold go; the last one stops the loops once their coroutines
    // have all ended, and joins the threads.
    static void release();
    static int32_t count();
    // The loop of index i % count(), while held.
    static Loop* loop(int32_t i);
    // Starts `body` as a coroutine on the next loop in turn.
    static void spawn(std::function<void()> body);
};

}  // namespace kv::fiber

#endif
