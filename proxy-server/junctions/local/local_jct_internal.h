// Helpers the local junction's source files share.
#ifndef JUNCTIONS_LOCAL_LOCAL_JCT_INTERNAL_H
#define JUNCTIONS_LOCAL_LOCAL_JCT_INTERNAL_H

#include <string>

class FileContext;
class HTTPRequest;
class HTTPResponse;
struct h_s_t;

namespace local_jct {

// The MIME type and content encoding of a file by its name; the encoding is
// "" when none applies, the type "" when not even a default is configured.
void contentInfo(const FileContext& file, std::string* type, std::string* encoding);

// &, <, > and the double quote as character references.
std::string htmlEscape(const std::string& text);

// The answer page of a PUT or DELETE, from its template name, as the
// response's headers and body (the status line is the caller's); without
// `withLength` the body's length is left unknown. 0, or non-zero when the
// page could not be made.
unsigned long answerPage(h_s_t* h, HTTPRequest* request, HTTPResponse* response,
                         const char* templateName, bool withLength);

}  // namespace local_jct

#endif
