// The C library allocator's settings kvsarnikd serves with.
//
// Every worker thread of the daemon keeps a per-thread cache of freed
// chunks of each small size: a thread holds on to what it freed until it
// allocates that size again, and the cache of a thread fills only as the
// thread meets sizes it had not freed before. Under a steady load that
// keeps the daemon's resident memory rising slowly for an hour and more
// (about 2 MB over its 41 threads), though it keeps nothing per session or
// request. glibc reads the setting that turns those caches off only from
// the environment as a process starts, so the daemon runs itself again
// with it added when it is missing; a value the user set is kept as set.
#ifndef ZKN_ALLOCATOR_SETTINGS_H
#define ZKN_ALLOCATOR_SETTINGS_H

#include <string>

namespace zkn_allocator {

// The variable glibc reads its allocator settings from, and the setting.
inline constexpr const char* kVariable = "GLIBC_TUNABLES";
inline constexpr const char* kThreadCacheSetting = "glibc.malloc.tcache_count";

// The variable's value with the thread cache off, given its value now
// (null when unset); the empty string when the value already says how
// many chunks the thread cache keeps, which is then left alone.
std::string withThreadCacheOff(const char* current);

// Runs the program again (the same pid and arguments) with the setting in
// its environment when it is missing; returns when it is there already,
// or when the program could not be run again (it then serves as it is).
void runWithSettings(char** argv);

}  // namespace zkn_allocator

#endif
