#include "bexsec_axiscpp/Loopback.h"

#include <netdb.h>
#include <netinet/in.h>

#include "kv/fiber/blocking_pool.h"
#include "kv/fiber/may_block.h"

namespace bexsec_axiscpp {

bool isLoopbackAddress(const sockaddr* address) {
    if (address->sa_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr) >> 24) == 127;
    if (address->sa_family != AF_INET6) return false;
    const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    return IN6_IS_ADDR_LOOPBACK(&a) || (IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127);
}

bool resolvesToLoopbackOnly(const std::string& host) {
    if (host.empty()) return false;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = kv::fiber::BlockingPool::call([&] {
        kv::fiber::check_may_block("getaddrinfo");
        return getaddrinfo(host.c_str(), nullptr, &hints, &found);
    });
    if (rc != 0 || found == nullptr) return false;
    bool loopback = true;
    for (const addrinfo* a = found; a != nullptr && loopback; a = a->ai_next) loopback = isLoopbackAddress(a->ai_addr);
    freeaddrinfo(found);
    return loopback;
}

}  // namespace bexsec_axiscpp
