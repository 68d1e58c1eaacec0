// Single sign-on set-up of the server's start-up: e-community (switched
// off, with a message, when its configuration is unusable) and cross-domain
// (whose module configuration failure ends start-up with the status).
#ifndef SERVER_SSO_INIT_H
#define SERVER_SSO_INIT_H

void sso_init(const char* configFile, unsigned long* status);

#endif
