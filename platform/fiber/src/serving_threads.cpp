/*
 * Runs a process-wide set of serving loops, each on a thread of its own, shared by counted
 * holders. The first acquire builds the loops, starts their threads and publishes the count; the
 * last release stops, joins and destroys them. Coroutines are dealt out to the loops in turn
 * through an atomic counter, without taking the mutex that guards starting and stopping.
 */
#include "kv/fiber/serving_threads.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "kv/fiber/blocking_pool.h"
#include "kv/fiber/serving_loop.h"

namespace kv::fiber {

namespace {

struct Group {
    std::mutex mutex;
    int32_t holds = 0;
    std::atomic<int32_t> wanted{0};
    std::vector<std::unique_ptr<Loop>> loops;
    std::vector<std::thread> threads;
    std::atomic<uint32_t> next{0};
    std::atomic<int32_t> count{0};
};

Group& group() {
    // Never deleted, so no destructor runs at process exit on threads that may still be joinable,
    // which would terminate the process.
    static Group* g = new Group();
    return *g;
}

// The cores the process may run on (a process pinned to four of them gets
// four serving threads, not one per core of the machine).
int32_t cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int32_t>(n) : 1;
}

}  // namespace

void ServingThreads::setCount(int32_t threads) { group().wanted.store(threads < 0 ? 0 : threads); }

int32_t ServingThreads::configuredCount() {
    const int32_t w = group().wanted.load();
    return w > 0 ? w : cores();
}

void ServingThreads::acquire() {
    Group& g = group();
    std::lock_guard<std::mutex> hold(g.mutex);
    // Later holders share the running set; a count set meanwhile takes effect only at the next
    // first acquire.
    if (g.holds++ > 0) return;
    const int32_t n = configuredCount();
    for (int32_t i = 0; i < n; ++i) g.loops.push_back(std::make_unique<Loop>(i));
    for (int32_t i = 0; i < n; ++i) {
        Loop* loop = g.loops[static_cast<size_t>(i)].get();
        g.threads.emplace_back([loop] {
            char name[16];
            std::snprintf(name, sizeof name, "serving-%d", loop->index());
            pthread_setname_np(pthread_self(), name);
            loop->run();
        });
    }
    // Stored once the vector is filled, so a reader that sees a nonzero count finds every loop in
    // place.
    g.count.store(n);
    BlockingPool::acquire();
}

void ServingThreads::release() {
    Group& g = group();
    std::lock_guard<std::mutex> hold(g.mutex);
    if (g.holds == 0 || --g.holds > 0) return;
    // Every loop is told to stop before the first join; the loops are freed only after the joins,
    // as the threads use them by raw pointer.
    for (auto& loop : g.loops) loop->stop();
    for (auto& t : g.threads) t.join();
    g.threads.clear();
    g.count.store(0);
    g.loops.clear();
    BlockingPool::release();
}

int32_t ServingThreads::count() { return group().count.load(); }

Loop* ServingThreads::loop(int32_t i) {
    Group& g = group();
    const int32_t n = g.count.load();
    if (n == 0) return nullptr;
    return g.loops[static_cast<size_t>(i % n)].get();
}

void ServingThreads::spawn(std::function<void()> body) {
    Group& g = group();
    const uint32_t i = g.next.fetch_add(1, std::memory_order_relaxed);
    // The remainder is taken unsigned, so the index stays non-negative once the counter passes the
    // int32_t range: with 4 loops, ticket 6 goes to loop 2.
    loop(static_cast<int32_t>(i % static_cast<uint32_t>(g.count.load())))->spawn(std::move(body));
}

}  // namespace kv::fiber
