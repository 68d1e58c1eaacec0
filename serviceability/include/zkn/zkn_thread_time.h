/* Deadlines and timed sleeps of the plug-in's threads. */
#ifndef ZKN_THREAD_TIME_H
#define ZKN_THREAD_TIME_H

#include <pthread.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct zkn_timespan {
    int64_t seconds;
    int64_t nanoseconds;
} zkn_timespan_t;

/* deadline = now + span, nanoseconds carried; EINVAL for a null pointer or
 * a negative part, else 0. */
int zknthread_get_expiration_np(const zkn_timespan_t* span, struct timespec* deadline);
/* Sleeps the span (a timed wait nothing signals); 0. */
int zknthread_delay_np(const zkn_timespan_t* span);
int zknthread_sleep_np(int64_t seconds);

/* System contention scope, joinable; 0 or the first error. */
int zknthread_attr_init(pthread_attr_t* attributes);
/* Creates a thread (default attributes when none are given); 0 or the
 * creation's error. The file and line name the caller. */
int zknthread_create_(const char* file, int line, pthread_t* thread, const pthread_attr_t* attributes,
                      void* (*start)(void*), void* argument);

#ifdef __cplusplus
}
#endif
#endif
