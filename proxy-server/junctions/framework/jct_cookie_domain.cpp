// Domain check of cookies against the host they are sent for.
#include "junctions/jct_cookie_domain.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "http/http_cookie.h"

namespace {

// Host names compare without regard to ASCII case.
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 0x20);
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 0x20);
        if (x != y) return false;
    }
    return true;
}

}  // namespace

int cleanSetCookieDomain(Cookie* cookie, const char* host, int32_t domainLength, int flag) {
    if (cookie == nullptr || domainLength <= 0) return 0;
    const std::string_view fullDomain = cookie->domain.view();
    const std::string_view domain =
        fullDomain.substr(0, std::min<std::size_t>(fullDomain.size(), static_cast<std::size_t>(domainLength)));
    const std::string_view hostName = host != nullptr ? std::string_view(host) : std::string_view();

    if (hostName.find('.') == std::string_view::npos || equalsIgnoreCase(domain, hostName)) {
        cookie->domain = "";
        return 0;
    }
    if (hostName.size() < domain.size() || domain.find('.') == std::string_view::npos) return 1;
    const std::string_view tail = hostName.substr(hostName.size() - domain.size());
    if (!equalsIgnoreCase(tail, domain)) return 1;
    // "example.com" fits "www.example.com" but not "myexample.com".
    const bool dotBounded = domain.front() == '.' || hostName.size() == domain.size() ||
                            hostName[hostName.size() - domain.size() - 1] == '.';
    if (!dotBounded) return 1;
    if (flag == 0) cookie->domain = "";
    return 0;
}
