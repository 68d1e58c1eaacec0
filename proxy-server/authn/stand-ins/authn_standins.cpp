// Stand-ins: see authn/authn_standins.h.
#include "authn/authn_standins.h"

void setupEAITriggers() {}

