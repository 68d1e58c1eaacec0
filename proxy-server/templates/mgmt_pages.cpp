// Management pages: the page of a response operation, or the management
// redirect when the administrator hands those pages to an outside
// application.
#include <strings.h>

#include <cstring>
#include <string>

#include "http/http_request.h"
#include "http/http_response.h"
#include "http/server/h_s_t.h"
#include "server/config/kx_config.h"
#include "error_page_local.h"
#include "template_page_build.h"
#include "template_trace.h"
#include "templates/MacroList.h"
#include "templates/custom_redirect.h"
#include "templates/error_pages.h"
#include "templates/page_templates.h"

namespace {

constexpr unsigned long kOk = 0x38cf041a;
constexpr unsigned long kMovedTemporarily = 0x38cf0421;
constexpr unsigned long kUnauthorized = 0x38cf0425;
constexpr unsigned long kServerError = 0x38cf042f;
constexpr unsigned long kNoFileName = 0x38cfc588;

bool restrictive_char(char c) {
    return c == ' ' || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == ';' || c == '@' ||
           (c >= 'A' && c <= 'Z') || c == '^' || c == '_' || c == '`' || (c >= 'a' && c <= 'z');
}

// The file name the request's "filename" argument asks for, when the
// configuration lets it choose one; `asked` tells whether it did.
std::string requested_file(HTTPRequest* request, const char* fileName, bool* asked) {
    *asked = false;
    std::string argument;
    if (request == nullptr || !request->url.getEncodedQueryArg("filename", argument)) return "";
    const char* logout = kxcfg.acnt_mgt_logout;
    const bool logoutPage = kxcfg.acnt_mgt_use_filename_for_qzrvlogout != 0 && fileName != nullptr &&
                            logout != nullptr && *logout != '\0' &&
                            strncasecmp(fileName, logout, std::strlen(logout)) == 0;
    if (!logoutPage && kxcfg.acnt_mgt_use_filename_for_all_mgt_pages == 0) return "";
    *asked = true;
    const std::size_t cut = argument.find_last_of("/\\");
    return cut == std::string::npos ? argument : argument.substr(cut + 1);
}

}  // namespace

bool validate_filename(const char* name) {
    if (name == nullptr || *name == '\0') return true;
    const std::size_t length = std::strlen(name);
    if (name[0] == '.') return false;
    if (kxcfg.acnt_mgt_use_restrictive_logout_filenames != 0) {
        if (name[0] == ' ' || name[length - 1] == ' ') return false;
        for (std::size_t i = 0; i < length; ++i) {
            if (!restrictive_char(name[i])) return false;
        }
        return true;
    }
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c > 0x7E || c == '/' || c == '\\') return false;
    }
    return true;
}

void write_template_file(h_s_t* h, HTTPRequest* request, HTTPResponse* response,
                         ClientOutputInfo* info, int op, unsigned long status, MacroList* list) {
    std::string uri;
    if (local_response_redirect_on(h, info, &uri)) {
        custom_redirect_send(h, request, response, info, uri.c_str(), op, status, list);
        return;
    }
    write_template_file_local(h, request, response, info, map_operation_to_template_file(op), status,
                              list);
}

void write_template_file_with_code(h_s_t* h, HTTPRequest* request, HTTPResponse* response,
                                   ClientOutputInfo* info, int op, unsigned long httpCode,
                                   unsigned long status, MacroList* list) {
    std::string uri;
    if (httpCode != kMovedTemporarily && httpCode != kUnauthorized &&
        local_response_redirect_on(h, info, &uri)) {
        custom_redirect_send(h, request, response, info, uri.c_str(), op, status, list);
        return;
    }
    write_template_file_with_code_local(h, request, response, info, map_operation_to_template_file(op),
                                        httpCode, status, list);
}

void write_template_file_local(h_s_t* h, HTTPRequest* request, HTTPResponse* response,
                               ClientOutputInfo* info, const char* fileName, unsigned long status,
                               MacroList* list) {
    write_template_file_with_code_local(h, request, response, info, fileName, kOk, status, list);
}

void write_template_file_with_code_local(h_s_t* h, HTTPRequest* request, HTTPResponse* response,
                                         ClientOutputInfo* info, const char* fileName,
                                         unsigned long httpCode, unsigned long status,
                                         MacroList* list) {
    if ((h->flags & H_FLAG_ERRPAGE_SENT) != 0) {
        TMPL_TRACE(8, "Response already written. Exiting.");
        return;
    }
    bool asked = false;
    const std::string requested = requested_file(request, fileName, &asked);
    if (asked) {
        fileName = requested.c_str();
        if (!validate_filename(fileName)) {
            http_error_plus_local(h, request, response, info, kNoFileName, list);
            h->flags |= H_FLAG_ERRPAGE_SENT;
            return;
        }
    }
    if (fileName == nullptr || *fileName == '\0') {
        http_error_plus_local(h, request, response, info, kNoFileName, list);
        h->flags |= H_FLAG_ERRPAGE_SENT;
        return;
    }
    MacroList empty;
    unsigned long errorStatus = 0;
    build_template_page(h, request, response, fileName, FILE_TEMPLATE_MANAGEMENT,
                        list != nullptr ? list : &empty, status, &errorStatus, deciding_junction(h, info));
    write_response(h, request, response, info, errorStatus != 0 ? kServerError : httpCode);
    h->flags |= H_FLAG_ERRPAGE_SENT;
}
