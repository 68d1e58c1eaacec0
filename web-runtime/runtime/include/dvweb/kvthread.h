/* Thread wrappers every thread of the proxy is started through (which fixes
 * the stack size), and the mutex and condition helpers with a
 * cancellation-safe wait. Results are the platform calls' codes, 0 for
 * success. */
#ifndef DVWEB_KVTHREAD_H
#define DVWEB_KVTHREAD_H

#include <pthread.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* (*kvthread_start_t)(void*);

/* Stack size of threads made by kvthread_create, whatever the process
 * default is. */
#define KVTHREAD_STACK_SIZE 0x40000

int kvthread_create(kvthread_start_t start, void* arg, pthread_t* thread);
/* Default attributes and a NULL argument, then detached; the first non-zero
 * result is returned. */
int kvthread_create_detached(kvthread_start_t start, void* ignored, pthread_t* thread);
int kvthread_init(kvthread_start_t start, pthread_t* thread);
int kvthread_join(pthread_t thread);
int kvthread_cancel(pthread_t thread);
int kvthread_equal(pthread_t a, pthread_t b);
pthread_t dcenet_thread_self(void);
int kvthread_cancel_off(void);
int kvthread_cancel_on(void);
int kvthread_cancel_restore(int state);
int kvthread_cancel_check(void);
int kvthread_sleep(int seconds);

int kvthread_mutex_init(pthread_mutex_t* mutex);
int kvthread_mutex_lock(pthread_mutex_t* mutex);
int kvthread_mutex_unlock(pthread_mutex_t* mutex);
int kvthread_cond_init(pthread_cond_t* cond);
int kvthread_cond_signal(pthread_cond_t* cond);
int kvthread_cond_broadcast(pthread_cond_t* cond);
/* A thread cancelled while waiting releases the mutex before it ends. */
int kvthread_cond_wait(pthread_cond_t* cond, pthread_mutex_t* mutex);

/* Cancellation clean-up handler of kvthread_cond_wait: unlocks the mutex. */
void cleanup_pthread_mutex(void* mutex);

#ifdef __cplusplus
}
#endif
#endif
