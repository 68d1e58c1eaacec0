/* Descriptor-limit helpers: keep the lowest descriptor numbers free (for
 * code that can only handle small numbers) by moving new descriptors above
 * a configured minimum, and limit how many threads are between creating a
 * descriptor and moving it. */
#ifndef WEBCORE_KVW_FD_H
#define WEBCORE_KVW_FD_H

#include <pthread.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Sets the minimum descriptor number (0: feature off) and, when it is above
 * 0, creates `count` locks (at least one) for kvw_fd_limit_lock. Meant for
 * start-up, before descriptors are created concurrently. */
void kvw_fd_set_min_sock(int minimum, int count);
int kvw_fd_get_min_sock(void);

/* A descriptor at or above the minimum for the same open file: below it the
 * descriptor is duplicated there and the old number closed. When the
 * duplication fails, the failure is logged and fd is returned unchanged. */
int kvw_fd_raise(int fd);

/* Takes one of the locks round-robin and returns it (NULL while the minimum
 * is 0); kvw_fd_limit_unlock releases it (NULL allowed). */
pthread_mutex_t* kvw_fd_limit_lock(void);
void kvw_fd_limit_unlock(pthread_mutex_t* mutex);

#ifdef __cplusplus
}
#endif
#endif
