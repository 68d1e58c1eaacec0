/*
 * Picks the path by which a request is judged, the rewritten backend path if there is one, and
 * tests it for a prefix.
 */
#include "authn/own_url_path.h"

#include <strings.h>

#include <cstring>

#include "http/http_request.h"
#include "junctions/backend_object_path.h"

// The result refers to *scratch or to the request, so both must outlive it.
const std::string& own_url_path(const HTTPRequest* request, std::string* scratch) {
    const HTTPUrl& url = request->url;
    if (backend_object_path(url.origPath(), url.decodedPath(), 0, scratch) ==
        BackendPath::rewritten)
        return *scratch;
    return url.decodedPath();
}

bool own_url_starts_with(const HTTPRequest* request, const char* prefix) {
    if (prefix == nullptr || *prefix == '\0') return false;
    std::string scratch;
    const std::string& path = own_url_path(request, &scratch);
    const size_t n = std::strlen(prefix);
    return path.size() >= n && strncasecmp(path.c_str(), prefix, n) == 0;
}
