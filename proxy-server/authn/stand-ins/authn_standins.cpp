// Stand-ins: see authn/authn_standins.h.
#include "authn/authn_standins.h"

void setupEAITriggers() {}

unsigned long dvw_initialize_failover_handle3(const char*, const kvw_config_interface_s*,
                                              const char*, int, int, const char*, void** handle) {
    static int context;
    *handle = &context;
    return 0;
}
