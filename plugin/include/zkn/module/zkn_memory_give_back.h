// Giving the allocator's free pages back to the system.
//
// Sessions are made and ended on every request thread, and what an ended
// session freed stays in the heap it came from, between the short-lived
// allocations of the requests around it: under a steady churn of logins,
// logouts and time-outs the daemon's heaps keep free pages that its threads
// touch again now and then, and its resident memory rises by steps though
// what it holds in use stays the same. The session time-out thread asks
// after each sweep; once kGiveBackAfter sessions have ended since the last
// time, the free pages of every heap go back to the system.
#ifndef ZKN_MODULE_MEMORY_GIVE_BACK_H
#define ZKN_MODULE_MEMORY_GIVE_BACK_H

#include <stddef.h>

namespace zkn_memory {

inline constexpr unsigned long kGiveBackAfter = 256;

// Counts one ended session (any thread, any time).
void noteSessionEnded();

// Applies the rule now: true when it gave the free pages back.
bool giveBackIfDue();

// What gives the free pages back (malloc_trim when null). Tests replace it
// to see the rule applied.
using TrimFunction = int (*)(size_t pad);
void setTrim(TrimFunction trim);

}  // namespace zkn_memory

#endif
