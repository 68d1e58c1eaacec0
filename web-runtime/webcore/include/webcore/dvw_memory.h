/* Allocation that never returns NULL for a nonzero size. When the system
 * allocator fails, the hook xmemfailure is called with the operation's name
 * and the requested size and the allocation is tried again, without limit.
 * The default hook (xmemerr) writes a note to standard error and aborts. */
#ifndef WEBCORE_DVW_MEMORY_H
#define WEBCORE_DVW_MEMORY_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*xmemfailure_fn_t)(const char* operation, size_t size);

/* Replace during start-up only: it is read at every failure without a lock. */
extern xmemfailure_fn_t xmemfailure;
void xmemerr(const char* operation, size_t size);

void* xmalloc(size_t size); /* size 0 gives NULL */
void* xcalloc(size_t count, size_t size);
void* xrealloc(void* block, size_t size);
char* xstrdup(const char* text); /* text must not be NULL */

#ifdef __cplusplus
}
#endif
#endif
