// Stand-ins for junction TLS set-up and the credential-vault service until
// the remote junctions and single sign-on land.
#include "junctions/jct_seams.h"

unsigned long ssl_junctions_init() { return 0; }
unsigned long ssl_junctions_shutdown() { return 0; }
unsigned long sso_service_shutdown() { return 0; }
