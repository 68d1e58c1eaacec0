// What the junction framework calls in subsystems that are not here yet:
// single sign-on to e-community domains and the
// credential vault. Each is a stand-in beside the subsystem that will own it; the behaviour below is
// the stand-in's, chosen so that a server without those subsystems works as
// one where they are switched off.
#ifndef JUNCTIONS_JCT_SEAMS_H
#define JUNCTIONS_JCT_SEAMS_H

#include <string>

// e-community single sign-on (authn/framework/KxAuthnEcsso.cpp): whether it
// is on for a protocol, and the domain and key name of a virtual hostname.
bool ecsso_enabled_for(bool plainHttp);
bool ecsso_cookie_domain_and_key(const char* hostname, std::string* domain, std::string* keyName);

// The credential vault (junctions/stand-ins): stopped by jct_close; the
// stand-in succeeds.
unsigned long sso_service_shutdown();

#endif
