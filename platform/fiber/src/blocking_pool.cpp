#include "kv/fiber/blocking_pool.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "kv/fiber/fiber.h"
#include "kv/fiber/may_block.h"
#include "kv/fiber/parker.h"

namespace kv::fiber {

namespace {

struct Job {
    void (*fn)(void*);
    void* arg;
    Parker* waiter;
    std::atomic<bool> done{false};
};

struct Pool {
    std::mutex mutex;  // the pool's own state, never held by a coroutine across a wait
    std::condition_variable work;
    std::deque<Job*> jobs;
    std::vector<std::thread> threads;
    int32_t holds = 0;
    bool quit = false;
    std::atomic<int32_t> wanted{0};
    std::atomic<int32_t> count{0};
    std::atomic<int32_t> busy{0};
    std::mutex lifeMutex;
};

Pool& pool() {
    static Pool* p = new Pool();
    return *p;
}

void serve(Pool* p) {
    pthread_setname_np(pthread_self(), "blocking");
    for (;;) {
        Job* job = nullptr;
        {
            std::unique_lock<std::mutex> hold(p->mutex);
            p->work.wait(hold, [&] { return p->quit || !p->jobs.empty(); });
            if (p->jobs.empty()) return;  // quit with nothing left
            job = p->jobs.front();
            p->jobs.pop_front();
        }
        p->busy.fetch_add(1, std::memory_order_relaxed);
        job->fn(job->arg);
        p->busy.fetch_sub(1, std::memory_order_relaxed);
        // Held before the job is marked done: from then on its caller may
        // see it done (woken early by a late wake), return and end.
        Parker* waiter = hold(job->waiter);
        job->done.store(true, std::memory_order_release);
        unpark_held(waiter);
    }
}

}  // namespace

void BlockingPool::setCount(int32_t threads) { pool().wanted.store(threads < 0 ? 0 : threads); }

void BlockingPool::acquire() {
    Pool& p = pool();
    std::lock_guard<std::mutex> life(p.lifeMutex);
    if (p.holds++ > 0) return;
    const int32_t n = p.wanted.load() > 0 ? p.wanted.load() : kDefaultThreads;
    {
        std::lock_guard<std::mutex> hold(p.mutex);
        p.quit = false;
    }
    for (int32_t i = 0; i < n; ++i) p.threads.emplace_back(serve, &p);
    p.count.store(n);
}

void BlockingPool::release() {
    Pool& p = pool();
    std::lock_guard<std::mutex> life(p.lifeMutex);
    if (p.holds == 0 || --p.holds > 0) return;
    {
        std::lock_guard<std::mutex> hold(p.mutex);
        p.quit = true;
    }
    p.work.notify_all();
    for (auto& t : p.threads) t.join();
    p.threads.clear();
    p.count.store(0);
}

int32_t BlockingPool::threads() { return pool().count.load(); }
int32_t BlockingPool::busy() { return pool().busy.load(std::memory_order_relaxed); }

void BlockingPool::run(void (*fn)(void*), void* arg) {
    Pool& p = pool();
    if (!on_fiber() || p.count.load() == 0) {
        // A coroutine whose pool is not running makes the call on its
        // serving thread, which it then holds for the whole call.
        if (on_fiber()) check_may_block("BlockingPool::call with no pool threads");
        fn(arg);
        return;
    }
    Job job{fn, arg, my_parker(), {}};
    {
        std::lock_guard<std::mutex> hold(p.mutex);
        p.jobs.push_back(&job);
    }
    p.work.notify_one();
    // The pool's thread wakes this coroutine once the call has returned;
    // until then the job (on this stack) stays put.
    while (!job.done.load(std::memory_order_acquire)) park_me(-1);
}

}  // namespace kv::fiber
