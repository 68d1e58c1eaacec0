/*
 * Holds a pthread mutex for a scope; held_ makes repeated lock() and unlock() calls harmless and
 * lets the destructor release only what is held.
 */
#include "webcore/DVWLock.h"

DVWLock::DVWLock(pthread_mutex_t* mutex, bool lockNow) : mutex_(mutex), held_(false) {
    if (lockNow) lock();
}

DVWLock::~DVWLock() { unlock(); }

int DVWLock::lock() {
    if (held_) return 0;
    int rc = pthread_mutex_lock(mutex_);
    if (rc == 0) held_ = true;
    return rc;
}

int DVWLock::unlock() {
    if (!held_) return 0;
    int rc = pthread_mutex_unlock(mutex_);
    if (rc == 0) held_ = false;
    return rc;
}
