/*
 * Gives C callers fixed entry points that hand allocation, resizing and release to xmalloc,
 * xrealloc and free, and random bytes to DVWRandom.
 */
#include "dvweb/ytalloc.h"

#include <cstdlib>

#include "webcore/dvw_memory.h"
#include "webcore/dvwnbr.h"

extern "C" {

void* ytalloc_internal(size_t length) { return xmalloc(length); }

void* ytrealloc_internal(void* pointer, size_t length) { return xrealloc(pointer, length); }

void ytfree_internal(void* pointer) { free(pointer); }

unsigned long get_rand_bytes(void* buffer, size_t length) { return DVWRandom::random(buffer, length); }

}  // extern "C"
