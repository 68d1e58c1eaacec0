// No lock of the road is held across a wait: a coroutine that parks while
// holding one would stall every other request needing it until its back
// end answers, or deadlock a request of the same thread. Each road lock
// counts itself held on its thread; park() checks the count is zero and
// ends the process with a message when it is not. Counted in the builds
// that carry the tests and in debug builds (KV_ROAD_LOCK_CHECK).
#ifndef KV_FIBER_ROAD_LOCK_H
#define KV_FIBER_ROAD_LOCK_H

#include <pthread.h>

#include <mutex>

namespace kv::fiber {

void road_lock_taken();
void road_lock_given();
int road_locks_held();
// Called at every wait: aborts when this thread holds a road lock.
void check_no_road_lock(const char* where);

// A std::mutex that counts itself.
class RoadMutex {
  public:
    void lock() {
        m_.lock();
        road_lock_taken();
    }
    bool try_lock() {
        if (!m_.try_lock()) return false;
        road_lock_taken();
        return true;
    }
    void unlock() {
        road_lock_given();
        m_.unlock();
    }
    std::mutex& native() { return m_; }

  private:
    std::mutex m_;
};

// A pthread mutex held for a scope, counted.
class RoadLockHold {
  public:
    explicit RoadLockHold(pthread_mutex_t* m) : m_(m) { lock(); }
    ~RoadLockHold() {
        if (held_) unlock();
    }
    RoadLockHold(const RoadLockHold&) = delete;
    RoadLockHold& operator=(const RoadLockHold&) = delete;
    void lock() {
        pthread_mutex_lock(m_);
        road_lock_taken();
        held_ = true;
    }
    void unlock() {
        held_ = false;
        road_lock_given();
        pthread_mutex_unlock(m_);
    }

  private:
    pthread_mutex_t* m_;
    bool held_ = false;
};

inline void road_lock(pthread_mutex_t* m) {
    pthread_mutex_lock(m);
    road_lock_taken();
}
inline void road_unlock(pthread_mutex_t* m) {
    road_lock_given();
    pthread_mutex_unlock(m);
}

}  // namespace kv::fiber

#endif
