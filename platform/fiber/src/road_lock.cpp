/*
 * Counts road locks per thread, so that a wait entered with one held aborts the process; without
 * KV_ROAD_LOCK_CHECK nothing is counted.
 */
#include "kv/fiber/road_lock.h"

#include <cstdio>
#include <cstdlib>

namespace kv::fiber {

#ifdef KV_ROAD_LOCK_CHECK
namespace {
// A lock must be given back on the thread that took it.
thread_local int t_held = 0;
}
void road_lock_taken() { ++t_held; }
void road_lock_given() { --t_held; }
int road_locks_held() { return t_held; }
void check_no_road_lock(const char* where) {
    if (t_held == 0) return;
    std::fprintf(stderr, "%d road lock(s) held across a wait (%s)\n", t_held, where);
    std::abort();
}
#else
void road_lock_taken() {}
void road_lock_given() {}
int road_locks_held() { return 0; }
void check_no_road_lock(const char*) {}
#endif

}  // namespace kv::fiber
