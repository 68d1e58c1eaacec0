// Stand-ins for the e-community single sign-on queries that virtual-host
// junctions make until e-community single sign-on lands.
#include "junctions/jct_seams.h"

bool ecsso_enabled_for(bool) { return false; }

bool ecsso_cookie_domain_and_key(const char*, std::string*, std::string*) { return false; }
