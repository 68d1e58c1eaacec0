// What junction dispatch asks of authentication and sessions: the external
// authentication interface (EAI) around a back-end response, and undoing a
// session's inactivity extension for objects whose policy asks for it.
#ifndef KX_AUTHN_DISPATCH_AUTHN_H
#define KX_AUTHN_DISPATCH_AUTHN_H

#include "authn/authn_cache.h"
#include "authn/session_id.h"
#include "webcore/nvlist.h"

class HTTPRequest;
class HTTPResponse;
struct h_s_t;

// Non-zero when the response headers carried EAI authentication data; the
// data goes into nvlist for the authentication driver.
int getEAIAuthData(h_s_t* h, HTTPResponse* response, nvlist_s_t* nvlist, unsigned long* status);
// Re-evaluates the EAI-pending flag of the request for its (new) URL.
void checkEAITriggerUrl(h_s_t* h, HTTPRequest* request);
// The EAI-pending flag of the request: the request matched an EAI trigger
// URL and its response may carry EAI authentication data (after junction
// processing: it did).
bool eai_pending(const h_s_t* h);
void eai_set_pending(h_s_t* h, bool pending);

// Keeps the request for replay after a login, in the request's session (made,
// and its cookie sent, when there is none), with its URL as the session's
// last URL; 0 or a status.
unsigned long authn_keep_request_for_login(h_s_t* h, HTTPRequest* request, HTTPResponse* response);
#endif
