/* The reader/writer lock with a read-intent state: one thread at a time may
 * announce that it will write while readers come and go, and later upgrade
 * to a write hold; new readers are held back from the moment a writer
 * announces itself. Each acquiring call takes a wait flag: with 0 it never
 * blocks and returns 0 when the hold is not available at once (a busy
 * mutex included). Failures of the underlying system calls end the process. */
#ifndef WEBCORE_YTLOCK_H
#define WEBCORE_YTLOCK_H

#include <pthread.h>

#ifdef __cplusplus
extern "C" {
#endif

enum ytlock_state { YTLOCK_FREE = 1, YTLOCK_READ = 2, YTLOCK_READ_INTENT = 3, YTLOCK_WRITE = 4 };

typedef struct ytlock_s {
    pthread_mutex_t mutex;   /* guards every field below */
    pthread_cond_t condition; /* all waiters wait on it */
    int readers;
    int state;               /* enum ytlock_state */
    pthread_t owner;         /* holder of read-intent or write */
    const char* createdFile;
    int createdLine;
    const char* holderFile;  /* last read-intent or write acquisition */
    int holderLine;
    int waiters;
} ytlock_s_t;

int kvw_lock__create(ytlock_s_t** lock, const char* file, int line);
void kvw_lock__delete(ytlock_s_t* lock);
/* Each returns 1 when the hold was taken, 0 otherwise. */
int kvw_lock__read(ytlock_s_t* lock, const char* file, int line, int wait);
int kvw_lock__riw(ytlock_s_t* lock, const char* file, int line, int wait);
/* Upgrades the caller's read-intent hold; without wait and with readers
 * inside it keeps the read-intent hold and returns 0. */
int kvw_lock__write(ytlock_s_t* lock, const char* file, int line, int wait);
int kvw_lock__justwrite(ytlock_s_t* lock, const char* file, int line, int wait);
/* Releases the caller's hold of whichever kind. */
void kvw_lock__unlock(ytlock_s_t* lock);
void kvw_lock__spy(void);

#define kvw_lock_create(l) kvw_lock__create((l), __FILE__, __LINE__)
#define kvw_lock_read(l, w) kvw_lock__read((l), __FILE__, __LINE__, (w))
#define kvw_lock_riw(l, w) kvw_lock__riw((l), __FILE__, __LINE__, (w))
#define kvw_lock_write(l, w) kvw_lock__write((l), __FILE__, __LINE__, (w))
#define kvw_lock_justwrite(l, w) kvw_lock__justwrite((l), __FILE__, __LINE__, (w))

#ifdef __cplusplus
}
#endif
#endif
