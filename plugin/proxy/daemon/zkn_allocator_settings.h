// The C library allocator's settings kvsarnikd serves with.
//
// Every worker thread of the daemon keeps a per-thread cache of freed
// chunks of each small size: a thread holds on to what it freed until it
// allocates that size again, and the cache of a thread fills only as the
// thread meets sizes it had not freed before. And the allocator gives
// threads that allocate at once heaps of their own (an arena each, up to
// eight per core), so that the free space of the daemon's forty-odd
// threads, which mostly wait on their semaphores, lies spread over forty
// heaps, each of which grows to what its own threads once held at once.
// Under a steady load both keep the daemon's resident memory rising slowly
// for an hour and more, though it keeps nothing per session or request.
// glibc reads the settings that turn the caches off and bound the heaps
// only from the environment as a process starts, so the daemon runs itself
// again with them added when they are missing; a value the user set is
// kept as set.
#ifndef ZKN_ALLOCATOR_SETTINGS_H
#define ZKN_ALLOCATOR_SETTINGS_H

#include <string>

namespace zkn_allocator {

// The variable glibc reads its allocator settings from.
inline constexpr const char* kVariable = "GLIBC_TUNABLES";

// One setting the daemon serves with: its name in the variable, the value
// it is given, and the variable of its own that sets it too (null: none).
struct Setting {
    const char* name;
    const char* value;
    const char* ownVariable;
};

// No per-thread caches; four heaps, which the serving threads share (a
// thread takes a heap's lock only for the moment it allocates or frees).
inline constexpr Setting kSettings[] = {
    {"glibc.malloc.tcache_count", "0", nullptr},
    {"glibc.malloc.arena_max", "4", "MALLOC_ARENA_MAX"},
};

// The variable's value with every setting added that neither the value
// (null when unset) nor the setting's own variable (looked up by lookup)
// gives already; the empty string when nothing is to be added.
std::string withSettings(const char* current, const char* (*lookup)(const char* name));

// Runs the program again (the same pid and arguments) with the settings in
// its environment when one is missing; returns when they are there
// already, or when the program could not be run again (it then serves as
// it is).
void runWithSettings(char** argv);

}  // namespace zkn_allocator

#endif
