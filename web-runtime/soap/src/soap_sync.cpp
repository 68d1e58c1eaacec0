/*
 * Wraps the pthread calls so that report() logs a failure with the operation's own message and
 * passes the error number on. Locking can therefore fail visibly, and a caller has to test the
 * result before it touches shared data. The two waits also announce themselves to the fiber check
 * before they block.
 */
#include "soap_sync.h"

#include <cerrno>
#include <ctime>

#include "kv/fiber/may_block.h"
#include "webcore/webmsg.h"
#include "wyt_msgs.h"

namespace dvwsoap_sync {

namespace {

int report(int rc, unsigned long message) {
    if (rc != 0) KV_SVC_MSG(webcore_svc_handle, wyt_s_pthread, svc_c_sev_error, message, rc);
    return rc;
}

}  // namespace

int makeMutex(pthread_mutex_t* mutex) { return report(pthread_mutex_init(mutex, nullptr), QNFYT0454E); }
int makeRwLock(pthread_rwlock_t* lock) { return report(pthread_rwlock_init(lock, nullptr), QNFYT0471E); }
int makeCondition(pthread_cond_t* condition) { return report(pthread_cond_init(condition, nullptr), QNFYT0458E); }
int lock(pthread_mutex_t* mutex) { return report(pthread_mutex_lock(mutex), QNFYT0456E); }
int unlock(pthread_mutex_t* mutex) { return report(pthread_mutex_unlock(mutex), QNFYT0457E); }
int readLock(pthread_rwlock_t* lock) { return report(pthread_rwlock_rdlock(lock), QNFYT0456E); }
int writeLock(pthread_rwlock_t* lock) { return report(pthread_rwlock_wrlock(lock), QNFYT0456E); }
int unlock(pthread_rwlock_t* lock) { return report(pthread_rwlock_unlock(lock), QNFYT0457E); }
int broadcast(pthread_cond_t* condition) { return report(pthread_cond_broadcast(condition), QNFYT0461E); }
int signal(pthread_cond_t* condition) { return report(pthread_cond_signal(condition), QNFYT0462E); }
// The caller must hold mutex and test its condition again afterwards, since pthreads may wake a
// waiter for no reason.
int wait(pthread_cond_t* condition, pthread_mutex_t* mutex) {
    kv::fiber::check_may_block("dvwsoap_sync::wait");
    return report(pthread_cond_wait(condition, mutex), QNFYT0460E);
}

int timedWait(pthread_cond_t* condition, pthread_mutex_t* mutex, const struct timespec& deadline) {
    kv::fiber::check_may_block("dvwsoap_sync::timedWait");
    const int rc = pthread_cond_timedwait(condition, mutex, &deadline);
    // A time-out looks like a wake-up to the caller, which has to look at its own state or the
    // clock.
    return rc == ETIMEDOUT ? 0 : report(rc, QNFYT0460E);
}

struct timespec deadlineAfter(int milliseconds) {
    struct timespec now;
    // The wall clock, because makeCondition() sets no other clock for the condition.
    clock_gettime(CLOCK_REALTIME, &now);
    now.tv_sec += milliseconds / 1000;
    now.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    // One carry is enough, both parts being under a second: 10.8 s plus 1500 ms gives 11 s and
    // 1300000000 ns, then 12.3 s.
    if (now.tv_nsec >= 1000000000L) {
        now.tv_sec += 1;
        now.tv_nsec -= 1000000000L;
    }
    return now;
}

}  // namespace dvwsoap_sync
