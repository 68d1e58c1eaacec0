#include "junctions/backend_object_path.h"

#include <cstdlib>
#include <cstring>

#include "http/url_decode.h"
#include "http/url_settings.h"

namespace {

// Resolves "." and ".." segments and drops empty ones in a path that
// begins with "/", in place; ".." at the top stays at the top. A trailing
// "/" (or a last segment that was a dot segment) is kept as a trailing "/".
void resolve_segments(std::string* path) {
    std::string& p = *path;
    size_t write = 0;  // end of the resolved part, which starts with "/"
    size_t read = 0;
    bool trailing = false;
    while (read < p.size()) {
        // p[read] is "/": the next segment runs to the next "/".
        size_t start = read + 1;
        size_t end = p.find('/', start);
        if (end == std::string::npos) end = p.size();
        const size_t length = end - start;
        const bool last = end == p.size();
        if (length == 0 || (length == 1 && p[start] == '.')) {
            trailing = last;
        } else if (length == 2 && p[start] == '.' && p[start + 1] == '.') {
            while (write > 0 && p[write - 1] != '/') --write;
            if (write > 0) --write;  // the "/" before the dropped segment
            trailing = last;
        } else {
            // write never passes read: the move goes down or stays.
            p[write++] = '/';
            std::memmove(&p[write], &p[start], length);
            write += length;
            trailing = false;
        }
        read = end;
    }
    if (write == 0 || trailing) p[write++] = '/';
    p.resize(write);
}

}  // namespace

BackendPath backend_object_path(const std::string& encodedPath, const std::string& decodedPath, size_t keep,
                                std::string* out) {
    if (std::memchr(encodedPath.data(), ';', encodedPath.size()) == nullptr) return BackendPath::same;
    std::string stripped;
    stripped.reserve(encodedPath.size());
    bool inParameters = false;
    for (char c : encodedPath) {
        if (c == '/') inParameters = false;
        else if (c == ';') inParameters = true;
        if (!inParameters) stripped.push_back(c);
    }
    char* decoded = uridecode(stripped.c_str(), url_coding_settings().utf8UrlSupport);
    if (decoded == nullptr) return BackendPath::unreadable;
    std::string path(decoded);
    std::free(decoded);
    if (keep > decodedPath.size() || path.compare(0, keep, decodedPath, 0, keep) != 0 ||
        (path.size() > keep && path[keep] != '/')) {
        return BackendPath::unreadable;
    }
    std::string below = path.substr(keep);
    if (below.empty() || below[0] != '/') below.insert(0, 1, '/');
    resolve_segments(&below);
    // The junction point itself ("/demo" and nothing below it) stays as it
    // was named.
    if (keep > 0 && below == "/" && path.size() == keep) below.clear();
    *out = path.substr(0, keep) + below;
    return BackendPath::rewritten;
}
