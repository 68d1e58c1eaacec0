// Stand-ins for the authentication subsystem's start-up calls that the
// configuration load makes: EAI trigger URLs. They accept everything and
// return status 0 until that subsystem replaces them.
#ifndef KX_AUTHN_AUTHN_STANDINS_H
#define KX_AUTHN_AUTHN_STANDINS_H

#include "webcore/kvw_config.h"

void setupEAITriggers();


#endif
