// Content types, HTML escaping and the answer pages of the local junction.
#include <cstring>
#include <string>

#include "dvweb/BufferStream.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "junctions/FileContext.h"
#include "local_jct_internal.h"
#include "server/config/kx_config_options.h"

namespace local_jct {

// Supplies the text pieces of local junction responses: content types looked up by file path, HTML
// escaping and the small PUT and DELETE answer pages. Lookup results that stay null become empty
// strings, which callers treat as "no value". The answer page passes its name and path through the
// escaper before they enter the markup.
void contentInfo(const FileContext& file, std::string* type, std::string* encoding) {
    const char* t = nullptr;
    const char* e = nullptr;
    find_type_encoding(file.path.getChars(), &t, &e);
    *type = t != nullptr ? t : "";
    *encoding = e != nullptr ? e : "";
}

std::string htmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    // Text that is already escaped is escaped again: "&lt;" becomes "&amp;lt;". Single quotes pass
    // through, so attribute values must stand in double quotes.
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

unsigned long answerPage(h_s_t*, HTTPRequest* request, HTTPResponse* response,
                         const char* templateName, bool withLength) {
    // Until the page templates are served, the page is a small built-in
    // one naming the template and the request path.
    const std::string name = templateName != nullptr ? templateName : "";
    const std::string path = request != nullptr ? request->url.decodedPath() : std::string();
    const std::string page = "<html><head><title>" + htmlEscape(name) +
                             "</title></head><body><p>" + htmlEscape(path) +
                             "</p></body></html>\n";
    auto* stream = new BufferStream();
    // Written before any header is set, so a failure leaves the response as it was.
    if (stream->doWrite(page.data(), page.size()) != 0) {
        delete stream;
        return 1;
    }
    response->headers.put("content-type", "text/html");
    if (withLength) {
        response->headers.put("content-length", static_cast<uint64_t>(page.size()));
    } else {
        // Clears a length set earlier, which would not describe this page.
        response->headers.remove("content-length");
    }
    response->setMessageBody(stream, true);
    return 0;
}

}  // namespace local_jct
