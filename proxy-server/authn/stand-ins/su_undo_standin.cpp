// Stands for the switch-user undo until switch user is built: it only pops
// the switched entry, without the audit record of the end of the switch.
#include "authn/su_undo.h"

#include "authn/authn_cache.h"

void su_undo(KXCredsCacheEntry** entry, creds_cache_destroy_reason_t, unsigned long* status) {
    *entry = cache_entry_switch_undo(*entry, status);
}
