// Lock operations counted per thread by this program's own definitions of
// the POSIX thread library's lock entry points (mutexes, reader-writer
// locks, spin locks, semaphores and condition waits), which the program and
// its libraries reach through their procedure linkage tables. The counts do
// not depend on how loaded the machine is: what the threads share shows as
// acquisitions per request, and where they are made (BENCH_LOCK_SITES)
// shows which lock it is. "Contended" counts the acquisitions that found the
// lock taken (those do depend on timing).
#ifndef BENCH_LOCK_COUNTER_H
#define BENCH_LOCK_COUNTER_H

#include <stdint.h>

#include <string>

namespace benchlock {

/* This thread's operations so far: lock acquisitions (mutex, reader-writer,
 * spin, semaphore waits), the part of them that found the lock held, and
 * condition waits. */
uint64_t acquisitions();
uint64_t contended();
uint64_t waits();

/* With sites on, every acquisition of this thread is also kept by its call
 * stack under the label given, until off again. */
void recordSites(const char* label);
void stopSites();
/* The most frequent call stacks per label. */
std::string siteReport(int top);

}  // namespace benchlock

#endif
