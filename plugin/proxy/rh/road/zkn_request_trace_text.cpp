#include "zkn_request_trace_text.h"

#include <strings.h>

#include <string_view>

namespace {

bool isHiddenHeader(std::string_view name) {
    // Trailing blanks before the colon do not make another header.
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    // Requests and captured back-end responses share the list: each side's
    // headers never appear on the other.
    for (const char* hidden : {"Authorization", "Proxy-Authorization", "Cookie", "Set-Cookie", "Set-Cookie2",
                               "Authentication-Info", "Proxy-Authentication-Info"}) {
        const std::string_view h(hidden);
        if (name.size() == h.size() && strncasecmp(name.data(), hidden, h.size()) == 0) return true;
    }
    return false;
}

}  // namespace

std::string zkn_request_trace_text(const unsigned char* data, int length) {
    const std::string_view text(reinterpret_cast<const char*>(data), length > 0 ? static_cast<size_t>(length) : 0);
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    bool firstLine = true, hiding = false;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        const size_t next = end == std::string_view::npos ? text.size() : end + 1;
        std::string_view line = text.substr(pos, next - pos);
        std::string_view content = line;
        while (!content.empty() && (content.back() == '\n' || content.back() == '\r')) content.remove_suffix(1);
        const std::string_view ending = line.substr(content.size());
        if (!firstLine && content.empty()) {
            // The end of the header block: the rest is the body, copied as it is.
            out.append(text.substr(pos));
            return out;
        }
        if (firstLine) {
            // The query of the request line may carry a single-sign-on
            // token (a login in itself): hidden like a credential header.
            const size_t question = content.find('?');
            const size_t version = content.rfind(' ');
            if (question != std::string_view::npos && version != std::string_view::npos && question < version) {
                out.append(content.substr(0, question + 1));
                out.append("<hidden>");
                out.append(line.substr(version));
            } else {
                out.append(line);
            }
        } else if (content.front() == ' ' || content.front() == '\t') {
            // A folded continuation belongs to the header before it.
            if (hiding) {
                out.append(" <hidden>");
                out.append(ending);
            } else {
                out.append(line);
            }
        } else {
            const size_t colon = content.find(':');
            hiding = colon != std::string_view::npos && isHiddenHeader(content.substr(0, colon));
            if (hiding) {
                out.append(content.substr(0, colon + 1));
                out.append(" <hidden>");
                out.append(ending);
            } else {
                out.append(line);
            }
        }
        firstLine = false;
        pos = next;
    }
    return out;
}
