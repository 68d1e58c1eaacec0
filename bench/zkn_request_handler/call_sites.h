// Call stacks kept by label and counted, for the counters of this program
// (heap allocations, lock acquisitions): the most frequent ones are printed
// one frame a line with module and offset (for addr2line).
#ifndef BENCH_CALL_SITES_H
#define BENCH_CALL_SITES_H

#include <string>

namespace benchsites {

/* True while this thread keeps a call stack or writes a report: the
 * keeping allocates and locks too, and the counters leave that out. */
bool busy();

/* Keeps the calling thread's stack under label, leaving out the innermost
 * skip frames (the counter's own). */
void keep(const char* label, int skip);

/* The top most frequent stacks of every label whose name starts with
 * prefix; noun names what was counted ("allocations"). */
std::string report(const std::string& prefix, int top, const char* noun);

}  // namespace benchsites

#endif
