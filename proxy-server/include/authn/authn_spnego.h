// SPNEGO ("Negotiate") logins: one server credential per configured
// Kerberos service principal, obtained from the authentication framework
// at start-up, and per request the Kerberos token of the browser's
// Negotiate header turned into the user's credential by "kerberosv5".
#ifndef KX_AUTHN_AUTHN_SPNEGO_H
#define KX_AUTHN_AUTHN_SPNEGO_H

#include "azn.h"

class ClientOutputInfo;
class HTTPRequest;
class HTTPResponse;
class KXSpnegoConfig;
struct h_s_t;

// Start-up, after the session cache exists and only when SPNEGO is on for
// HTTP or HTTPS: missing settings, a principal without "@" or one the
// framework gives no credential for end the process with status 1.
void authn_spnego_init();
// Forgets the principals (for tests that start again).
void authn_spnego_reset();

// The configuration for a request: the virtual-host junction's principal,
// else the first one configured; null when none.
const KXSpnegoConfig* spnego_config_for(h_s_t* h);
// Whether user names carry their domain.
bool spnego_require_domain();

// token: the base64 text after the "Negotiate" scheme word. On success the
// credential is set (the caller owns it) and *extra may hold the base64
// reply token (malloc'd, the caller frees it); on failure the error page has
// been sent and *status says why.
void getSPNEGOCred(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info,
                   const char* token, int length, azn_creds_h_t* creds, char** extra, unsigned long* status);

#endif
