// Stand-in for the credential-vault service until single sign-on lands.
#include "junctions/jct_seams.h"

unsigned long sso_service_shutdown() { return 0; }
