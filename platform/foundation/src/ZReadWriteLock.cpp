/*
 * Wraps a pthread read-write lock that favours writers and passes the error numbers through. A
 * thread holding the read lock must not take it again: with a writer waiting, the second readLock
 * can block behind that writer, which waits for the first.
 */
#include "zfc/ZReadWriteLock.h"

ZReadWriteLock_7_0_0::ZReadWriteLock_7_0_0() {
    pthread_rwlockattr_t attr;
    pthread_rwlockattr_init(&attr);
    // Writers must not starve behind a steady stream of readers.
    pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&lock_, &attr);
    pthread_rwlockattr_destroy(&attr);
}

ZReadWriteLock_7_0_0::~ZReadWriteLock_7_0_0() { pthread_rwlock_destroy(&lock_); }

int ZReadWriteLock_7_0_0::readLock() { return pthread_rwlock_rdlock(&lock_); }
int ZReadWriteLock_7_0_0::writeLock() { return pthread_rwlock_wrlock(&lock_); }
int ZReadWriteLock_7_0_0::tryReadLock() { return pthread_rwlock_tryrdlock(&lock_); }
int ZReadWriteLock_7_0_0::tryWriteLock() { return pthread_rwlock_trywrlock(&lock_); }
int ZReadWriteLock_7_0_0::unlock() { return pthread_rwlock_unlock(&lock_); }
