// Lock wrappers that stop the process when the lock operation fails:
// carrying on would corrupt whatever the lock guards.
#include "zkn/zkn_thread_lock.h"

#include "zkn/zkn_assert.h"

extern "C" {

int zknthread_mutex_lock(pthread_mutex_t* mutex) {
    if (pthread_mutex_lock(mutex) != 0) zkn_assert_fail(__FILE__, __LINE__, "0");
    return 0;
}

int zknthread_mutex_unlock(pthread_mutex_t* mutex) {
    if (pthread_mutex_unlock(mutex) != 0) zkn_assert_fail(__FILE__, __LINE__, "0");
    return 0;
}

int zknthread_rwlock_rdlock(pthread_rwlock_t* lock) {
    if (pthread_rwlock_rdlock(lock) != 0) zkn_assert_fail(__FILE__, __LINE__, "0");
    return 0;
}

int zknthread_rwlock_wrlock(pthread_rwlock_t* lock) {
    if (pthread_rwlock_wrlock(lock) != 0) zkn_assert_fail(__FILE__, __LINE__, "0");
    return 0;
}

int zknthread_rwlock_unlock(pthread_rwlock_t* lock) {
    if (pthread_rwlock_unlock(lock) != 0) zkn_assert_fail(__FILE__, __LINE__, "0");
    return 0;
}

void zknthread_cleanup_mutex(void* mutex) { zknthread_mutex_unlock(static_cast<pthread_mutex_t*>(mutex)); }

}  // extern "C"
