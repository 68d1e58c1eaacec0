// The query token finder of "sso-consume" and the redirect-target check of
// "sso-create". The first byte splits the input into an argument name and
// the text (query or URL). A found segment must lie inside the query,
// begin with the name and "=" and hold no "&"; an accepted target's host
// must be a plain host name (or a bracketed address) that occurs in the URL
// right after its scheme.
#include <stdlib.h>
#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "ssotoken/sso_support.h"

namespace {

void check(bool condition) {
    if (!condition) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (rest.find('\0') != std::string::npos) return 0;
    const size_t cut = data[0] % (rest.size() + 1);
    const std::string name = rest.substr(0, cut);
    const std::string query = rest.substr(cut);

    size_t start = 0, length = 0;
    if (sso_find_query_token(query.c_str(), name.c_str(), &start, &length)) {
        check(start + length <= query.size());
        const std::string segment = query.substr(start, length);
        check(segment.compare(0, name.size() + 1, name + "=") == 0);
        check(segment.find('&') == std::string::npos);
        check(start == 0 || query[start - 1] == '&');
    }

    std::string server;
    if (get_server_from_url(query.c_str(), &server)) {
        check(!server.empty());
        for (char c : server) {
            const bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                               c == '[' || c == ']' || c == ':';
            check(plain);
        }
        const size_t scheme = strncasecmp(query.c_str(), "https://", 8) == 0 ? 8 : 7;
        check(strncasecmp(query.c_str() + scheme, server.c_str(), server.size()) == 0);
        check(query.find('#') == std::string::npos && query.find('\\') == std::string::npos);
        const size_t at = query.find('@', scheme);
        check(at == std::string::npos || at > query.find_first_of("/?", scheme));
    }
    get_server_from_string(query.c_str(), &server);
    return 0;
}
