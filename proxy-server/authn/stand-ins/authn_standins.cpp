// Stand-ins: see authn/authn_standins.h.
#include "authn/authn_standins.h"

void setupEAITriggers() {}

unsigned long KXAuthChallengeRules::validateAuthChallengeRule(const char*) { return 0; }
