/* Allocation and random-byte entry points that the runtime's streams and
 * the HTTP server runtime use for their buffers. */
#ifndef DVWEB_YTALLOC_H
#define DVWEB_YTALLOC_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Never NULL for a nonzero length (exhaustion does not return); length 0
 * gives NULL. */
void* ytalloc_internal(size_t length);
void* ytrealloc_internal(void* pointer, size_t length);
void ytfree_internal(void* pointer);

/* Fills the buffer from the crypto toolkit's generator; 0 or its status
 * (the buffer must then not be used). */
unsigned long get_rand_bytes(void* buffer, size_t length);

#ifdef __cplusplus
}
#endif
#endif
