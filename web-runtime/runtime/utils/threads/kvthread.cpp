// Thread wrappers. They log nothing: callers see the platform's result codes.
#include "dvweb/kvthread.h"

#include <unistd.h>

#include "kv/fiber/may_block.h"

extern "C" {

int kvthread_create(kvthread_start_t start, void* arg, pthread_t* thread) {
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc != 0) return rc;
    rc = pthread_attr_setstacksize(&attr, KVTHREAD_STACK_SIZE);
    if (rc == 0) rc = pthread_create(thread, &attr, start, arg);
    pthread_attr_destroy(&attr);
    return rc;
}

int kvthread_create_detached(kvthread_start_t start, void*, pthread_t* thread) {
    int rc = pthread_create(thread, nullptr, start, nullptr);
    if (rc != 0) return rc;
    return pthread_detach(*thread);
}

int kvthread_init(kvthread_start_t start, pthread_t* thread) {
    return kvthread_create_detached(start, nullptr, thread);
}

int kvthread_join(pthread_t thread) {
    return pthread_join(thread, nullptr);
}
int kvthread_cancel(pthread_t thread) {
    return pthread_cancel(thread);
}
int kvthread_equal(pthread_t a, pthread_t b) {
    return pthread_equal(a, b);
}
pthread_t dcenet_thread_self(void) {
    return pthread_self();
}

int kvthread_cancel_off(void) {
    int previous = 0;
    return pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous);
}

int kvthread_cancel_on(void) {
    int previous = 0;
    return pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &previous);
}

int kvthread_cancel_restore(int state) {
    int previous = 0;
    return pthread_setcancelstate(state, &previous);
}

int kvthread_cancel_check(void) {
    pthread_testcancel();
    return 0;
}

int kvthread_sleep(int seconds) {
    if (seconds > 0) {
        kv::fiber::check_may_block("kvthread_sleep");
        sleep(static_cast<unsigned>(seconds));
    }
    return 0;
}

int kvthread_mutex_init(pthread_mutex_t* mutex) {
    return pthread_mutex_init(mutex, nullptr);
}
int kvthread_mutex_lock(pthread_mutex_t* mutex) {
    return pthread_mutex_lock(mutex);
}
int kvthread_mutex_unlock(pthread_mutex_t* mutex) {
    return pthread_mutex_unlock(mutex);
}
int kvthread_cond_init(pthread_cond_t* cond) {
    return pthread_cond_init(cond, nullptr);
}
int kvthread_cond_signal(pthread_cond_t* cond) {
    return pthread_cond_signal(cond);
}
int kvthread_cond_broadcast(pthread_cond_t* cond) {
    return pthread_cond_broadcast(cond);
}

void cleanup_pthread_mutex(void* mutex) {
    pthread_mutex_unlock(static_cast<pthread_mutex_t*>(mutex));
}

// A thread of its own waits here; a request never does (it would hold its
// serving thread): the checker says so in test and debug builds.
int kvthread_cond_wait(pthread_cond_t* cond, pthread_mutex_t* mutex) {
    int rc = 0;
    // A cancelled waiter wakes holding the mutex; the handler releases it so
    // the other waiters are not locked out for ever.
    kv::fiber::check_may_block("kvthread_cond_wait");
    pthread_cleanup_push(cleanup_pthread_mutex, mutex);
    rc = pthread_cond_wait(cond, mutex);
    pthread_cleanup_pop(0);
    return rc;
}

}  // extern "C"
