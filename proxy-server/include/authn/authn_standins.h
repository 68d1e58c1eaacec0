// Stand-ins for the authentication subsystem's start-up calls that the
// configuration load makes: EAI trigger URLs and the failover-cookie
// context. They accept everything and return status 0 until that subsystem
// replaces them.
#ifndef KX_AUTHN_AUTHN_STANDINS_H
#define KX_AUTHN_AUTHN_STANDINS_H

#include "webcore/kvw_config.h"

void setupEAITriggers();

// A failover-cookie context for the configuration; 0 and the handle, or a
// status.
unsigned long dvw_initialize_failover_handle3(const char* configPath,
                                              const kvw_config_interface_s* cfg,
                                              const char* stanza, int option, int ipSupportLevel,
                                              const char* cookieName, void** handle);

#endif
