// Management redirects: with the local response redirect on, a response
// operation becomes a redirect to an outside application with the
// operation's name and chosen request values as query arguments.
#ifndef KX_TEMPLATES_CUSTOM_REDIRECT_H
#define KX_TEMPLATES_CUSTOM_REDIRECT_H

#include "server/config/kx_config.h"

class ClientOutputInfo;
class HTTPRequest;
class HTTPResponse;
class MacroList;
struct h_s_t;

// Reads [local-response-macros] (once, at configuration load).
void custom_redirect_init(response_redirect_info_s_t record);
// Puts the macro settings back to before any load (tests load several).
void custom_redirect_reset();
// The redirect of operation op to uri; list may be NULL.
void custom_redirect_send(h_s_t* h, HTTPRequest* request, HTTPResponse* response,
                          ClientOutputInfo* info, const char* uri, int op, unsigned long status,
                          MacroList* list);
// A redirect to target (nothing when NULL).
void send_redirect_plus(h_s_t* h, HTTPRequest* request, HTTPResponse* response,
                        ClientOutputInfo* info, const char* target, MacroList* list);
// The operation's name, NULL (and QNFYT0200E logged) outside 0..20.
const char* custom_redirect_operation_map(int op);
// True when the request's URL carries the error marker of a redirect.
bool custom_redirect_jct_error(HTTPRequest* request);

#endif
