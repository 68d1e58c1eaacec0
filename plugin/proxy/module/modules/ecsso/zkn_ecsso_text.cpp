// The e-community's texts taken apart and put together.
#include "zkn_ecsso_text.h"

#include <cctype>

namespace zkn_ecsso {

namespace {

// The parsers cut views out of the caller's text and copy only the results into strings, so those
// results do not depend on the input staying alive. Malformed input is reported by a false return,
// not by an exception. parseReturnURL and joinURL are counterparts: the first lowers the scheme's
// case, which the second relies on to recognise a default port. The two query functions walk the
// pieces between "&" in the same way and compare names without decoding them.
std::string_view skipBlanks(std::string_view text) {
    size_t start = 0;
    while (start < text.size() && text[start] == ' ') ++start;
    return text.substr(start);
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // tolower is undefined for negative values other than EOF, hence the casts to unsigned char.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Anything else, such as "@", "%" or "_", ends the host scan in parseReturnURL, and the check for
// "/" then refuses the URL.
bool hostCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.';
}

}  // namespace

bool splitCookie(std::string_view value, std::string* token, std::string* domain) {
    token->clear();
    domain->clear();
    value = skipBlanks(value);
    const size_t bang = value.find('!');
    if (bang == std::string_view::npos) return false;
    const std::string_view rest = value.substr(bang + 1);
    token->assign(value.substr(0, bang));
    // Without a second "!" find returns npos and substr takes all the rest. "tok!example.com!x"
    // gives "tok" and "example.com".
    domain->assign(rest.substr(0, rest.find('!')));
    return !token->empty() && !domain->empty();
}

bool splitVouchForQuery(std::string_view query, std::string* community, std::string* returnURL) {
    community->clear();
    returnURL->clear();
    query = skipBlanks(query);
    if (query.empty()) return false;
    const size_t amp = query.find('&');
    community->assign(query.substr(0, amp));
    if (amp != std::string_view::npos) returnURL->assign(query.substr(amp + 1));
    return true;
}

bool parseReturnURL(std::string_view url, URLParts* parts) {
    *parts = URLParts{};
    const size_t colon = url.find("://");
    if (colon == std::string_view::npos) return false;
    const std::string_view scheme = url.substr(0, colon);
    if (!equalsNoCase(scheme, "http") && !equalsNoCase(scheme, "https")) return false;
    size_t at = colon + 3;
    const size_t hostStart = at;
    while (at < url.size() && hostCharacter(url[at])) ++at;
    const std::string_view host = url.substr(hostStart, at - hostStart);
    if (host.empty() || host.front() == '.' || host.front() == '-') return false;
    std::string_view port;
    if (at < url.size() && url[at] == ':') {
        const size_t portStart = ++at;
        while (at < url.size() && std::isdigit(static_cast<unsigned char>(url[at])) != 0) ++at;
        port = url.substr(portStart, at - portStart);
        // The limit of five digits is checked before the conversion, so stol can neither overflow
        // nor throw.
        if (port.empty() || port.size() > 5) return false;
        const long number = std::stol(std::string(port));
        if (number < 1 || number > 65535) return false;
    }
    if (at >= url.size() || url[at] != '/') return false;
    const size_t question = url.find('?', at);
    const std::string_view path = url.substr(at, question == std::string_view::npos ? url.npos : question - at);
    const std::string_view query = question == std::string_view::npos ? std::string_view() : url.substr(question + 1);
    // The cast matters where char is signed: bytes from 0x80 up would otherwise be negative and
    // count as control characters.
    for (std::string_view piece : {path, query})
        for (char c : piece)
            if (c == '#' || c == '\\' || static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return false;
    parts->scheme.assign(scheme);
    for (char& c : parts->scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    parts->host.assign(host);
    parts->port.assign(port);
    parts->path.assign(path);
    parts->query.assign(query);
    return true;
}

std::string joinURL(const URLParts& parts) {
    std::string out = parts.scheme + "://" + parts.host;
    // The port is compared as text, so "080" is kept for http, as is "80" for https.
    const bool standard = (parts.scheme == "http" && parts.port == "80") || (parts.scheme == "https" && parts.port == "443");
    if (!parts.port.empty() && !standard) out += ":" + parts.port;
    out += parts.path;
    if (!parts.query.empty()) out += "?" + parts.query;
    return out;
}

// Removing "x" from "a=1&&x=2&b" gives "a=1&b": empty pieces are dropped as well.
std::string withoutArgument(std::string_view query, std::string_view name, bool* removed) {
    *removed = false;
    std::string kept;
    size_t start = 0;
    // start may equal the size, which yields one last empty piece. After that piece start is one
    // past the size and the loop ends before substr could throw.
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        const std::string_view piece = query.substr(start, end - start);
        if (piece.substr(0, piece.find('=')) == name) {
            *removed = true;
        } else if (!piece.empty()) {
            if (!kept.empty()) kept += '&';
            kept.append(piece);
        }
        start = end + 1;
    }
    return kept;
}

// In "a&b=2=3" the value of "b" is "2=3", while "a" is found with an empty value. The return value
// is what tells an empty argument from an absent one.
bool argument(std::string_view query, std::string_view name, std::string* value) {
    value->clear();
    size_t start = 0;
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        const std::string_view piece = query.substr(start, end - start);
        const size_t eq = piece.find('=');
        if (piece.substr(0, eq) == name) {
            if (eq != std::string_view::npos) value->assign(piece.substr(eq + 1));
            return true;
        }
        start = end + 1;
    }
    return false;
}

std::vector<std::string> domainCandidates(std::string_view host) {
    std::vector<std::string> out;
    while (!host.empty()) {
        out.emplace_back(host);
        const size_t dot = host.find('.');
        if (dot == std::string_view::npos) break;
        host.remove_prefix(dot + 1);
    }
    return out;
}

}  // namespace zkn_ecsso
