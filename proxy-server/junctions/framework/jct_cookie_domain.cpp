// Domain check of cookies against the host they are sent for.
#include "junctions/jct_cookie_domain.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "http/ascii_case.h"
#include "http/http_cookie.h"

int cleanSetCookieDomain(Cookie* cookie, const char* host, int32_t domainLength, int flag) {
    if (cookie == nullptr || domainLength <= 0) return 0;
    const std::string_view fullDomain = cookie->domain.view();
    const std::string_view domain =
        fullDomain.substr(0, std::min<std::size_t>(fullDomain.size(), static_cast<std::size_t>(domainLength)));
    const std::string_view hostName = host != nullptr ? std::string_view(host) : std::string_view();

    if (hostName.find('.') == std::string_view::npos || ascii_iequals(domain, hostName)) {
        cookie->domain = "";
        return 0;
    }
    if (hostName.size() < domain.size() || domain.find('.') == std::string_view::npos) return 1;
    const std::string_view tail = hostName.substr(hostName.size() - domain.size());
    if (!ascii_iequals(tail, domain)) return 1;
    // "example.com" fits "www.example.com" but not "myexample.com".
    const bool dotBounded = domain.front() == '.' || hostName.size() == domain.size() ||
                            hostName[hostName.size() - domain.size() - 1] == '.';
    if (!dotBounded) return 1;
    if (flag == 0) cookie->domain = "";
    return 0;
}
