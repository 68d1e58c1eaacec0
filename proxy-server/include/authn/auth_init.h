// Start and end of the reverse proxy's authentication layer.
#ifndef KX_AUTHN_AUTH_INIT_H
#define KX_AUTHN_AUTH_INIT_H

// After the configuration table is loaded, before the listeners start:
// the type-name table, the session caches and the cookie domains. A cache
// failure ends the process; other failures are returned (also in *status).
unsigned long auth_init(unsigned long* status);
// After the listeners stopped: the session caches go.
void auth_shutdown();

#endif
