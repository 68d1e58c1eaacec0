// Stands for the session-server backed session cache, which is not built
// yet: its set-up fails, so a configuration that asks for it stops the start.
#include "authn/authn_remote_cache.h"
#include "wns_msgs.h"

void remote_cache_setup(unsigned long* status) { *status = QNFNS1201E; }

KXCache* remote_cache_make(const char*, unsigned long* status) {
    *status = QNFNS1201E;
    return nullptr;
}
