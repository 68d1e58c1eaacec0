// Error pages and template pages of the response code: they fill the
// response (status line, headers and body) that the request road then
// writes to the browser.
#ifndef KX_TEMPLATES_ERROR_PAGES_H
#define KX_TEMPLATES_ERROR_PAGES_H

class ClientOutputInfo;
class HTTPRequest;
class HTTPResponse;
class MacroList;
struct h_s_t;

// Response operation of the failed-client-certificate page.
inline constexpr int KX_RSP_OP_CERT_FAILURE = 13;

// The error page for a status code, unless the request already carries an
// error page (the handle's error-page flag, which this sets). Codes of the
// HTTP reason series (0x38cf041a "OK" .. 0x38cf0433 "Gateway Timeout") give
// the HTTP status of their reason phrase; any other code is a server error.
void http_error(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info,
                unsigned long status);
// The page of a response operation with its macros.
void write_template_file(h_s_t* h, HTTPRequest* request, HTTPResponse* response,
                         ClientOutputInfo* info, int operation, unsigned long status,
                         MacroList* macros);

// The HTTP status a status code stands for: 400 for the request parser's
// own codes of a malformed request, 500 for any other code outside the
// reason series.
int http_status_of(unsigned long status);

#endif
