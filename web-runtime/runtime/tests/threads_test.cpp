// Thread wrappers and per-thread data with real threads.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <thread>

#include "dvweb/kvthread.h"
#include "dvweb/thread_data.h"
#include "kv/fiber/fiber.h"
#include "kv/fiber/serving_loop.h"

namespace {

void* reportStackSize(void* out) {
    pthread_attr_t attr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
    }
    *static_cast<size_t*>(out) = size;
    return nullptr;
}

TEST(KvThread, CreateFixesTheStackSize) {
    // Make the process default something else first.
    pthread_attr_t defaults;
    pthread_attr_init(&defaults);
    pthread_attr_setstacksize(&defaults, 4 * 1024 * 1024);
    pthread_setattr_default_np(&defaults);
    pthread_attr_destroy(&defaults);

    size_t size = 0;
    pthread_t thread;
    ASSERT_EQ(0, kvthread_create(reportStackSize, &size, &thread));
    ASSERT_EQ(0, kvthread_join(thread));
    EXPECT_EQ(static_cast<size_t>(KVTHREAD_STACK_SIZE), size);
    EXPECT_EQ(0x40000, KVTHREAD_STACK_SIZE);
}

std::atomic<int> g_cleanups{0};
std::atomic<void*> g_cleaned{nullptr};
void countCleanup(void* data) {
    g_cleaned = data;
    ++g_cleanups;
}

void* useSlots(void* marker) {
    if (thread_data_setup_me() != 0) return nullptr;
    thread_data_set_mydata(0, marker, countCleanup);
    thread_data_set_mydata(1, marker, nullptr);       // no clean-up: skipped
    thread_data_set_mydata(7, marker, countCleanup);  // not a slot: ignored
    return thread_data_get_mydata(0) == marker && thread_data_get_mydata(1) == marker &&
                   thread_data_get_mydata(7) == nullptr
               ? marker
               : nullptr;
}

TEST(ThreadData, CleanupRunsOnceWhenTheThreadEnds) {
    ASSERT_EQ(0, thread_data_setup());
    int marker = 0;
    pthread_t thread;
    ASSERT_EQ(0, kvthread_create(useSlots, &marker, &thread));
    void* result = nullptr;
    ASSERT_EQ(0, pthread_join(thread, &result));
    EXPECT_EQ(&marker, result);
    EXPECT_EQ(1, g_cleanups.load());
    EXPECT_EQ(&marker, g_cleaned.load());
    // A thread without a table reads nothing.
    EXPECT_EQ(nullptr, thread_data_get_mydata(0));
    thread_data_cleanup();
}

struct Waiter {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    std::atomic<bool> waiting{false};
};

void* waitForever(void* arg) {
    auto* w = static_cast<Waiter*>(arg);
    kvthread_mutex_lock(&w->mutex);
    w->waiting = true;
    for (;;) kvthread_cond_wait(&w->cond, &w->mutex);
    return nullptr;
}

// A waiter cancelled inside the wait must not leave the mutex locked.
TEST(KvThread, CancelledWaiterReleasesTheMutex) {
    Waiter w;
    ASSERT_EQ(0, kvthread_mutex_init(&w.mutex));
    ASSERT_EQ(0, kvthread_cond_init(&w.cond));
    pthread_t thread;
    ASSERT_EQ(0, kvthread_create(waitForever, &w, &thread));
    for (;;) {
        kvthread_mutex_lock(&w.mutex);
        const bool inWait = w.waiting;  // set under the mutex, which the wait releases
        kvthread_mutex_unlock(&w.mutex);
        if (inWait) break;
        sched_yield();
    }
    ASSERT_EQ(0, kvthread_cancel(thread));
    ASSERT_EQ(0, kvthread_join(thread));
    EXPECT_EQ(0, pthread_mutex_trylock(&w.mutex));
    kvthread_mutex_unlock(&w.mutex);
    EXPECT_EQ(0, kvthread_cond_broadcast(&w.cond));
    EXPECT_EQ(0, kvthread_cond_signal(&w.cond));
}

std::atomic<int> g_detachedRuns{0};
void* countRun(void* arg) {
    if (arg == nullptr) ++g_detachedRuns;  // the detached start passes no argument
    return nullptr;
}

TEST(KvThread, DetachedThreadRunsWithoutArgumentAndCannotBeJoined) {
    pthread_t thread;
    ASSERT_EQ(0, kvthread_create_detached(countRun, reinterpret_cast<void*>(1), &thread));
    EXPECT_NE(0, pthread_join(thread, nullptr));
    while (g_detachedRuns.load() == 0) sched_yield();
    EXPECT_TRUE(kvthread_equal(dcenet_thread_self(), pthread_self()));
    EXPECT_EQ(0, kvthread_cancel_off());
    int state = -1;
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &state);
    EXPECT_EQ(PTHREAD_CANCEL_DISABLE, state);
    EXPECT_EQ(0, kvthread_cancel_restore(PTHREAD_CANCEL_DISABLE));
    EXPECT_EQ(0, kvthread_cancel_on());
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &state);
    EXPECT_EQ(PTHREAD_CANCEL_ENABLE, state);
    EXPECT_EQ(0, kvthread_cancel_check());
}

// Cleaned-up markers, each counted by its own clean-up.
std::atomic<int> g_markerCleanups[5];
void countMarker(void* data) { ++g_markerCleanups[*static_cast<int*>(data)]; }

// Coroutines of one serving thread each take a table of their own: each
// reads its own slot across its waits while the others set theirs, and
// each table's clean-up runs once, when its coroutine ends. The thread's
// own table is the one it reads between them and after, and is cleaned up
// once, when the thread ends: not by a coroutine's end, and not twice.
TEST(ThreadData, EachCoroutineKeepsItsOwnTableAndItsCleanupRunsOnceWhenItEnds) {
    ASSERT_EQ(0, thread_data_setup());
    for (auto& count : g_markerCleanups) count = 0;
    int markers[5] = {0, 1, 2, 3, 4};
    std::atomic<int> ownSeen{0};
    std::atomic<bool> threadTableKept{false};
    std::thread serving([&] {
        ASSERT_EQ(0, thread_data_setup_me());
        thread_data_set_mydata(0, &markers[0], countMarker);
        kv::fiber::Loop loop;
        for (int i = 1; i <= 4; ++i) {
            loop.spawn([&, i] {
                // Before its own table a coroutine has none: not the thread's.
                if (thread_data_get_mydata(0) != nullptr) return;
                if (thread_data_setup_me() != 0) return;
                thread_data_set_mydata(0, &markers[i], countMarker);
                bool mine = true;
                for (int round = 0; round < 3; ++round) {
                    kv::fiber::yield();
                    mine = mine && thread_data_get_mydata(0) == &markers[i];
                }
                if (mine) ++ownSeen;
            });
        }
        loop.stop();
        loop.run();
        threadTableKept = thread_data_get_mydata(0) == &markers[0] && g_markerCleanups[0].load() == 0;
    });
    serving.join();
    EXPECT_EQ(ownSeen.load(), 4);
    EXPECT_TRUE(threadTableKept.load());
    for (int i = 0; i <= 4; ++i) EXPECT_EQ(g_markerCleanups[i].load(), 1) << i;
}

}  // namespace
