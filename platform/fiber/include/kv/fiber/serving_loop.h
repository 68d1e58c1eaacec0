// A serving thread's event loop: its own epoll set, a wake-up descriptor
// for the other threads, the coroutines ready to run and a timer heap. It
// runs each ready coroutine until that parks or ends, then waits in the set
// until a descriptor, a timer or another thread has something for it.
#ifndef KV_FIBER_SERVING_LOOP_H
#define KV_FIBER_SERVING_LOOP_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "kv/fiber/fiber.h"

namespace kv::fiber {

class Loop {
  public:
    explicit Loop(int index = 0);
    ~Loop();
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    // Runs the loop on the calling thread until stop() was asked and no
    // coroutine of it is left.
    void run();
    // Any thread.
    void stop();
    // Starts `body` as a new coroutine of this loop. Any thread.
    void spawn(std::function<void()> body);

    int index() const { return index_; }
    int32_t live() const { return live_.load(std::memory_order_relaxed); }
    // Times a coroutine was switched to (for tests and figures).
    uint64_t switches() const { return switches_.load(std::memory_order_relaxed); }

  private:
    friend Woke park(int64_t);
    friend void resume(Fiber*);
    friend Woke wait_fd(int, uint32_t, int64_t, uint32_t*);
    friend Woke wait_edge(int, uint32_t, int64_t);
    friend void forget_edge(int);
    friend Woke wait_slot(EdgeSlot&, int, int64_t);
    friend bool slot_quiet(const EdgeSlot&, int, int64_t);
    friend void slot_drained(const EdgeSlot&, int);
    friend void yield();

    void enqueue(Fiber* f);  // a coroutine won from its parked state
    void drainRemote();
    void runReady();
    void switchTo(Fiber* f);
    void start(std::function<void()>& body);
    void finish(Fiber* f);
    int nextTimeout() const;
    void fireTimers();
    void addTimer(Fiber* f);
    void removeTimer(Fiber* f);
    void siftUp(size_t i);
    void siftDown(size_t i);
    bool armFd(int fd, uint32_t events, Fiber* f);
    bool registerEdge(int fd, uint32_t events, bool inSet, uint64_t slotId);
    Woke waitEdge(Fiber* f, int fd, int64_t timeoutMs);
    void sizeFds(int fd);
    void releaseHeld();

    const int index_;
    int epfd_ = -1;
    int wakeFd_ = -1;
    std::vector<Fiber*> ready_;
    std::vector<Fiber*> running_;
    std::mutex remoteMutex_;
    std::vector<Fiber*> remote_;
    std::vector<std::function<void()>> spawns_;
    // Set under remoteMutex_ with what it adds to remote_ or spawns_, and
    // cleared there as the loop takes them: the loop looks at the lists
    // (twice a round) only when it is set, without the mutex otherwise.
    std::atomic<bool> remotePending_{false};
    std::atomic<bool> wakeArmed_{false};
    std::atomic<bool> stop_{false};
    std::atomic<int32_t> live_{0};
    std::atomic<uint64_t> switches_{0};
    std::vector<Fiber*> fdWaiters_;   // by descriptor: the coroutine waiting on it
    std::vector<uint8_t> fdKnown_;    // by descriptor: registered in the set (perhaps disarmed)
    std::vector<uint8_t> fdEdge_;     // by descriptor: registered edge-triggered (wait_edge)
    std::vector<uint8_t> fdEdgeSeen_; // by descriptor: an edge came while nobody waited
    std::vector<uint64_t> fdSlot_;    // by descriptor: the EdgeSlot registered for it (wait_slot), or 0
    std::vector<Fiber*> timers_;      // a binary heap on deadline
    void* tsanLoop_ = nullptr;
    // The coroutine whose travelling state the thread holds: it is swapped
    // out only when another one runs (or it ends), so a coroutine that
    // parks and runs again with none between pays no swaps.
    Fiber* holding_ = nullptr;
    std::atomic<int64_t> runningSince_{0};  // a coroutine's start of run, when watched
    // When the set was last looked at whole (a look that filled its batch
    // may have left events in it): what came for a descriptor before then
    // is known here.
    int64_t lookedAtMs_ = 0;
};

}  // namespace kv::fiber

#endif
