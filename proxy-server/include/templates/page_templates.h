// Pages the proxy writes itself for a response operation (login, logout,
// password pages, the HTML redirect page): a template file in the client's
// language with the page macros filled in, or, when the administrator hands
// those pages to an outside application, a redirect to it.
#ifndef KX_TEMPLATES_PAGE_TEMPLATES_H
#define KX_TEMPLATES_PAGE_TEMPLATES_H

#include <string>

#include "templates/locale_dir.h"

class ClientOutputInfo;
class HTTPRequest;
class HTTPResponse;
class MacroList;
class Junction;
struct h_s_t;

// Response operations; the names a management redirect sends are those of
// custom_redirect_operation_map, the files the [acnt-mgt] keys.
enum response_operation_e_t : int {
    RSP_OP_LOGOUT = 0,
    RSP_OP_PASSWD = 1,
    RSP_OP_ACCT_LOCKED = 2,
    RSP_OP_PASSWD_EXP = 3,
    RSP_OP_PASSWD_REP_SUCCESS = 4,
    RSP_OP_PASSWD_REP_FAILURE = 5,
    RSP_OP_HELP = 6,
    RSP_OP_LOGIN = 7,
    RSP_OP_LOGIN_SUCCESS = 8,
    RSP_OP_TOKEN_LOGIN = 9,
    RSP_OP_CERT_LOGIN = 10,
    RSP_OP_NEXT_TOKEN = 11,
    RSP_OP_SWITCH_USER = 12,
    RSP_OP_FAILED_CERT = 13,
    RSP_OP_CERT_STEPUP_HTTP = 14,
    RSP_OP_STEPUP = 15,
    RSP_OP_ERROR = 16,
    RSP_OP_TOO_MANY_SESSIONS = 17,
    RSP_OP_PASSWD_WARN = 18,
    RSP_OP_PASSWD_WARN_FAILURE = 19,
    RSP_OP_ACCT_INACTIVATED = 20,
    RSP_OP_HTML_REDIRECT = 21,
    RSP_OP_TEMP_CACHE_RESPONSE = 22,
};

// Response operation of the failed-client-certificate page.
inline constexpr int KX_RSP_OP_CERT_FAILURE = RSP_OP_FAILED_CERT;

// Operation op with HTTP 200, or the management redirect when the local
// response redirect is on for the request's junction (else the server).
void write_template_file(h_s_t* h, HTTPRequest* request, HTTPResponse* response,
                         ClientOutputInfo* info, int op, unsigned long status, MacroList* list);
// The same with the HTTP status of httpCode (a status code of the error
// tables); 302 and 401 are never redirected.
void write_template_file_with_code(h_s_t* h, HTTPRequest* request, HTTPResponse* response,
                                   ClientOutputInfo* info, int op, unsigned long httpCode,
                                   unsigned long status, MacroList* list);
// The management page of a file name with HTTP 200.
void write_template_file_local(h_s_t* h, HTTPRequest* request, HTTPResponse* response,
                               ClientOutputInfo* info, const char* fileName, unsigned long status,
                               MacroList* list);
// The management page of a file name with the HTTP status of httpCode;
// status is what the error macros show. Nothing when the request's response
// has been written already; marks it written.
void write_template_file_with_code_local(h_s_t* h, HTTPRequest* request, HTTPResponse* response,
                                         ClientOutputInfo* info, const char* fileName,
                                         unsigned long httpCode, unsigned long status,
                                         MacroList* list);

// Body and headers of a page (not its status line): the template fileName of
// the directory kind in the client's language, or the built-in page
// (*errorStatus 0x38cf042f) when no candidate can be read.
void create_template_file_no_header(h_s_t* h, HTTPRequest* request, HTTPResponse* response,
                                    const char* fileName, int kind, MacroList* list,
                                    unsigned long status, unsigned long* errorStatus);

// The configured template file of op, NULL when it has none.
const char* map_operation_to_template_file(int op);
// Whether a file name taken from a request may name a template.
bool validate_filename(const char* name);

// Whether the local response redirect is on for the request, and its URI.
bool local_response_redirect_on(h_s_t* h, ClientOutputInfo* info, std::string* uri);

#endif
