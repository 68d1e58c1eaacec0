// A walk of the session table that only takes references, for tasks that
// act on many sessions: each session's own lock is taken after the walk,
// never while the table is held (a request holding its session may be
// waiting for the table to re-key it).
#ifndef ZKN_MODULE_ZKN_SESSION_WALK_H
#define ZKN_MODULE_ZKN_SESSION_WALK_H

#include <stdint.h>

#include <vector>

class ZKNSession;

/* Every session of the table, each with a reference the caller gives back
 * (dropReference). 0, or the failure of the walk (the sessions collected
 * until then are in *sessions all the same). */
uint32_t zkn_collect_sessions(std::vector<ZKNSession*>* sessions);

#endif
