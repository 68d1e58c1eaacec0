// Scoped guard of a caller's mutex: unlocks on destruction if held.
#ifndef WEBCORE_DVWLOCK_H
#define WEBCORE_DVWLOCK_H

#include <pthread.h>

class DVWLock {
public:
    explicit DVWLock(pthread_mutex_t* mutex, bool lockNow = true);
    DVWLock(const DVWLock&) = delete;
    DVWLock& operator=(const DVWLock&) = delete;
    ~DVWLock();

    // 0, or the system error; nothing happens when already in that state.
    int lock();
    int unlock();
    bool held() const { return held_; }

private:
    pthread_mutex_t* mutex_;
    bool held_;
};

#endif
