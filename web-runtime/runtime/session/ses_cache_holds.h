// What the session layer asks the core about the calling thread's holds
// beyond what its users may ask.
#ifndef DVWEB_SESSION_SES_CACHE_HOLDS_H
#define DVWEB_SESSION_SES_CACHE_HOLDS_H

#include "dvweb/session/ses_cache.h"

extern "C" {
/* 1 when the calling thread holds the entry exclusively and reads it through
 * no shared hold of its own besides: what moving it to another key or cache
 * needs, since every hold goes through the present entry. */
int ses_cache_held_solely(ses_cache_entry* entry);
/* A holder's reading of the entry's lifetime expiry and inactive mark at
 * once (0 and 0 for anybody else): what every look-up compares. */
void ses_cache_read_state(ses_cache_entry* entry, long* lifetimeExpiry, int* inactive);
/* 1 when the calling thread reads the entry through shared holds alone (it
 * does not hold it exclusively): every reader's release asks it. */
int ses_cache_held_shared_only(ses_cache_entry* entry);
}

#endif
