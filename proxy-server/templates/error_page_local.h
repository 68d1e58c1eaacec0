// The local error page with or without clearing what the response holds: a
// redirect keeps the "location" it has just put.
#ifndef KX_TEMPLATES_ERROR_PAGE_LOCAL_H
#define KX_TEMPLATES_ERROR_PAGE_LOCAL_H

class ClientOutputInfo;
class HTTPRequest;
class HTTPResponse;
class MacroList;
struct h_s_t;

void error_page_local(h_s_t* h, HTTPRequest* request, HTTPResponse* response,
                      ClientOutputInfo* info, unsigned long status, MacroList* list,
                      bool clearResponse);

// The junction whose settings decide for the request: the response junction
// of info, else the junction of the matched virtual host; NULL for none.
class Junction;
Junction* deciding_junction(h_s_t* h, ClientOutputInfo* info);

// True when the client's connection to the proxy uses TLS.
bool client_uses_tls(h_s_t* h);

#endif
