// What the junction framework asks of the e-community single sign-on,
// which lives with the authentication framework above it.
#ifndef JUNCTIONS_JCT_SEAMS_H
#define JUNCTIONS_JCT_SEAMS_H

#include <string>

// e-community single sign-on (authn/framework/KxAuthnEcsso.cpp): whether it
// is on for a protocol, and the domain and key name of a virtual hostname.
bool ecsso_enabled_for(bool plainHttp);
bool ecsso_cookie_domain_and_key(const char* hostname, std::string* domain, std::string* keyName);

#endif
