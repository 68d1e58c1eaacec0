// Mutex, read/write lock and condition operations of the SOAP client
// library that log their failures with the utility library's messages
// (QNFYT0454E-QNFYT0462E, QNFYT0471E, with the error number) and return the
// error number, 0 on success.
#ifndef DVWSOAP_SOAP_SYNC_H
#define DVWSOAP_SOAP_SYNC_H

#include <pthread.h>

namespace dvwsoap_sync {

int makeMutex(pthread_mutex_t* mutex);
int makeRwLock(pthread_rwlock_t* lock);
int makeCondition(pthread_cond_t* condition);
int lock(pthread_mutex_t* mutex);
int unlock(pthread_mutex_t* mutex);
int readLock(pthread_rwlock_t* lock);
int writeLock(pthread_rwlock_t* lock);
int unlock(pthread_rwlock_t* lock);
int broadcast(pthread_cond_t* condition);
int signal(pthread_cond_t* condition);
// Waits until woken or until the deadline (an absolute wall-clock time
// `milliseconds` from now); a time-out is no failure. The first form waits
// without a deadline.
int wait(pthread_cond_t* condition, pthread_mutex_t* mutex);
int timedWait(pthread_cond_t* condition, pthread_mutex_t* mutex, const struct timespec& deadline);
struct timespec deadlineAfter(int milliseconds);

}  // namespace dvwsoap_sync

#endif
