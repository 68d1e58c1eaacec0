// Heap calls of the whole process, counted by the program's own malloc,
// calloc, realloc, aligned allocations, free and operator new/delete: the
// daemon's threads serve the requests, so the count is process-wide (the
// benchmark's own client allocates nothing while it measures).
#ifndef BENCH_ROAD_ALLOC_COUNTER_H
#define BENCH_ROAD_ALLOC_COUNTER_H

#include <stdint.h>

#include <string>

namespace roadalloc {

// Allocations (malloc, calloc, realloc to a new size, aligned forms,
// operator new) and releases (free, operator delete) so far.
uint64_t allocations();
uint64_t releases();
uint64_t bytes();

// While on, every allocation of any thread is also kept by its call stack;
// turning it on forgets what an earlier recording kept.
void recordSites(bool on);
// The most frequent call stacks, one frame a line, down to the first frame
// of the daemon's library beyond the allocator; `per` divides the counts
// (the requests made while recording).
std::string siteReport(int top, uint64_t per);

}  // namespace roadalloc

#endif
