// Building a page for a request whose answering junction is already known
// (NULL: looked up by the request's path).
#ifndef KX_TEMPLATES_TEMPLATE_PAGE_BUILD_H
#define KX_TEMPLATES_TEMPLATE_PAGE_BUILD_H

class HTTPRequest;
class HTTPResponse;
class Junction;
class MacroList;
struct h_s_t;

void build_template_page(h_s_t* h, HTTPRequest* request, HTTPResponse* response, const char* fileName,
                         int kind, MacroList* list, unsigned long status, unsigned long* errorStatus,
                         Junction* junction);

#endif
