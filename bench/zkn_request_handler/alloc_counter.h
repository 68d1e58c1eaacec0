// Heap allocations counted per thread by this program's own malloc, calloc,
// realloc, aligned allocations and operator new, apart from those a pool
// allocator of one memory type makes for itself (its refills: new blocks,
// blocks resized to a request, new allocators of that type).
#ifndef BENCH_ALLOC_COUNTER_H
#define BENCH_ALLOC_COUNTER_H

#include <stdint.h>

#include <string>

namespace benchalloc {

/* The memory type whose pool allocators' refills are left out. */
void setExcludedMemoryType(uint32_t memoryType);

/* This thread's allocations so far: outside the excluded allocators, and
 * the excluded allocators' own refills. */
uint64_t outside();
uint64_t refills();

/* With sites on, every counted allocation of this thread is also kept by
 * its call stack under the label given, until off again. */
void recordSites(const char* label);
void stopSites();
/* The most frequent call stacks per label, one frame a line with its
 * module and offset (for addr2line). */
std::string siteReport(int top);

}  // namespace benchalloc

#endif
