// Error pages: every failure the proxy answers itself is reported with the
// template named after its status code ("%8.8lx.html") in the client's
// language, or with a management redirect; and the tables between status
// codes and HTTP statuses that every generated response uses.
#ifndef KX_TEMPLATES_ERROR_PAGES_H
#define KX_TEMPLATES_ERROR_PAGES_H

#include "templates/page_templates.h"

class ClientOutputInfo;
class HTTPRequest;
class HTTPResponse;
class MacroList;
struct h_s_t;

// The error page of the status (or the management redirect for "error").
void http_error(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info,
                unsigned long status);
void http_error_plus(h_s_t* h, HTTPRequest* request, HTTPResponse* response,
                     ClientOutputInfo* info, unsigned long status, MacroList* list);
// Always the local page; nothing when the request's response has been
// written already.
void http_error_plus_local(h_s_t* h, HTTPRequest* request, HTTPResponse* response,
                           ClientOutputInfo* info, unsigned long status, MacroList* list);

// Status line and standard headers of a generated response. Marks the
// output so that no later stage rewrites or compresses it.
void write_response(h_s_t* h, HTTPRequest* request, HTTPResponse* response,
                    ClientOutputInfo* info, unsigned long status);

// The HTTP status of a status code (500 for codes outside the table).
int map_status_to_code(unsigned long status);
// The first status code with that HTTP status, 0x38cf042f when none.
unsigned long map_code_to_status(int httpStatus);
// The reason phrase of an HTTP status, NULL when it has none.
const char* map_status_to_message(int httpStatus);
// "%8.8lx.html" of the status; the text lives as long as the process.
const char* get_error_file(unsigned long status);
// Once at start: the error-file cache and the fallback language.
void error_setup();

// The HTTP status a status code stands for (map_status_to_code).
inline int http_status_of(unsigned long status) { return map_status_to_code(status); }

#endif
