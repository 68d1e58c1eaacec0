// Stand-in: see junctions/KXCookieJar.h.
#include "junctions/KXCookieJar.h"

void KXCookieJar::setup() {}
