/* Thread start through one place (traced on the "kvweb.thread" trace
 * component), sleeping and deadlines. */
#ifndef WEBCORE_DVWTHREAD_H
#define WEBCORE_DVWTHREAD_H

#include <pthread.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* (*dvwthread_routine_t)(void*);

/* Starts a thread (joinable, system scope, unless attributes are given);
 * 0 or a system error number. */
int dvwthread_create_(const char* file, int line, pthread_t* thread, const pthread_attr_t* attr,
                      dvwthread_routine_t routine, void* arg);
#define dvwthread_create(t, a, r, arg) dvwthread_create_(__FILE__, __LINE__, (t), (a), (r), (arg))

int dvwthread_attr_init(pthread_attr_t* attr);

/* Sleeps for the interval (never less); 0, 22 for a negative interval or
 * nanoseconds beyond 999,999,999, or a mutex error. A cancellation point. */
int dvwthread_delay_np(const struct timespec* interval);
int dvwthread_sleep_np(int seconds);

/* Time of day plus the interval; 0, or 22 for a NULL pointer or a negative
 * field of the interval. */
int dvwthread_get_expiration_np(const struct timespec* interval, struct timespec* deadline);
/* The same arithmetic from a given start, nanoseconds carried into seconds. */
int dvwthread_add_interval_np(const struct timespec* start, const struct timespec* interval,
                              struct timespec* deadline);

/* Cancellation clean-up: unlocks the mutex. */
void dvwthread_cleanup_mutex(void* mutex);

#ifdef __cplusplus
}
#endif
#endif
