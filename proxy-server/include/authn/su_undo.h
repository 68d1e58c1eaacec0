// Ending a switch-user (impersonation) entry.
#ifndef KX_AUTHN_SU_UNDO_H
#define KX_AUTHN_SU_UNDO_H

#include "dvweb/session/KXCacheEntry.h"

class KXCredsCacheEntry;

// Pops the switched entry; *entry then names the administrator's entry.
void su_undo(KXCredsCacheEntry** entry, creds_cache_destroy_reason_t reason, unsigned long* status);

#endif
