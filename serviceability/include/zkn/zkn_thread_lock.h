/* Lock wrappers: a lock or unlock that fails means a corrupt or misused
 * lock, and the process ends through the assertion routine. */
#ifndef ZKN_THREAD_LOCK_H
#define ZKN_THREAD_LOCK_H

#include <pthread.h>

#ifdef __cplusplus
extern "C" {
#endif

int zknthread_mutex_lock(pthread_mutex_t* mutex);
int zknthread_mutex_unlock(pthread_mutex_t* mutex);
int zknthread_rwlock_rdlock(pthread_rwlock_t* lock);
int zknthread_rwlock_wrlock(pthread_rwlock_t* lock);
int zknthread_rwlock_unlock(pthread_rwlock_t* lock);
/* Unlocks a mutex from a clean-up handler (argument: the mutex). */
void zknthread_cleanup_mutex(void* mutex);

#ifdef __cplusplus
}
#endif
#endif
