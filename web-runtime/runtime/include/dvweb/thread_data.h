/* Per-thread data: two slots per thread, each a data word and a clean-up
 * function run with the data when the thread ends. Slot 0 holds a worker
 * thread's cached unauthenticated credential; slot 1 is free. */
#ifndef DVWEB_THREAD_DATA_H
#define DVWEB_THREAD_DATA_H

#include <pthread.h>

#ifdef __cplusplus
extern "C" {
#endif

#define THREAD_DATA_SLOTS 2

typedef void (*thread_data_cleanup_t)(void* data);

/* Once per process: the key whose destructor runs the slots' clean-ups. */
int thread_data_setup(void);
/* Each thread that uses slots, first: a zero-filled table for the thread
 * (the key is made first when it is not yet). */
int thread_data_setup_me(void);
/* Overwrites the slot (a previous value's clean-up is not run). A thread
 * without a table, or a slot other than 0 and 1, is ignored. */
void thread_data_set_mydata(int slot, void* data, thread_data_cleanup_t cleanup);
/* NULL without a table (so also before the key is made) or for a slot
 * other than 0 and 1. */
void* thread_data_get_mydata(int slot);
/* Kept for worker-pool destructors; there is nothing to do. */
void thread_data_cleanup(void);

#ifdef __cplusplus
}
#endif
#endif
