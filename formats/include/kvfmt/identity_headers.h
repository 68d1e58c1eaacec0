/* The headers that carry identity to back ends, as either product writes
 * them, and the rule that tells a client's copy of one. A back end reads a
 * header name without regard to letter case, and many read "_" as "-"
 * (CGI variables, several application servers): every such spelling of an
 * identity header, and of the segment headers that carry a long value in
 * pieces ("<name>-segments", "<name>-<n>"), is the identity header to it,
 * so a client's copy in any of them is removed before the proxy adds its
 * own. */
#ifndef KVFMT_IDENTITY_HEADERS_H
#define KVFMT_IDENTITY_HEADERS_H

#include <stddef.h>

#include <string_view>

namespace kv_identity_headers {

/* Lower case, "-" between words, as both proxies write them. */
inline constexpr const char* kNames[] = {
    "yt-ssl-jct", "yt-user",           "yt-user-l",           "yt-groups",
    "yt-creds",   "yt-remote-address", "yt-remote-address-ipv6",
};
inline constexpr size_t kCount = sizeof kNames / sizeof kNames[0];
/* The plug-in's header of the authorization server's name, as it writes
 * it unless its configuration names another. */
inline constexpr const char* kServerName = "yt-server-name";

/* A name byte as a back end compares it: lower case, "_" as "-". */
constexpr char folded(char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<char>(c + ('a' - 'A'));
    return c == '_' ? '-' : c;
}

/* The header's name begins with the written name in one of its spellings. */
constexpr bool spelledFrom(std::string_view header, std::string_view written) {
    if (header.size() < written.size()) return false;
    for (size_t i = 0; i < written.size(); ++i)
        if (folded(header[i]) != folded(written[i])) return false;
    return true;
}

/* The header is the written one, or one of its segment headers, in any
 * spelling. */
constexpr bool spells(std::string_view header, std::string_view written) {
    if (!spelledFrom(header, written)) return false;
    if (header.size() == written.size()) return true;
    if (folded(header[written.size()]) != '-' || header.size() == written.size() + 1) return false;
    const std::string_view rest = header.substr(written.size() + 1);
    if (rest.size() == 8 && spelledFrom(rest, "segments")) return true;
    for (char c : rest)
        if (c < '0' || c > '9') return false;
    return true;
}

/* Any spelling of an identity header or of its segments; another name
 * that carries identity on this installation (the plug-in's configurable
 * server-name header) may be given as well. */
constexpr bool isIdentityHeader(std::string_view header, std::string_view other = {}) {
    // Every identity header begins so: nearly every other header a
    // request carries is passed after two bytes.
    if (header.size() < 3 || folded(header[0]) != 'y' || folded(header[1]) != 't' || folded(header[2]) != '-')
        return !other.empty() && spells(header, other);
    for (const char* name : kNames)
        if (spells(header, name)) return true;
    if (spells(header, kServerName)) return true;
    return !other.empty() && spells(header, other);
}

}  // namespace kv_identity_headers

#endif
