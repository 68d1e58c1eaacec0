#include "kv/fiber/name_lookup.h"

#include <arpa/inet.h>

#include <atomic>
#include <cstring>

#include "kv/fiber/blocking_pool.h"
#include "kv/fiber/may_block.h"

namespace kv::fiber {

namespace {
std::atomic<NameLookupFn> g_lookup{nullptr};
// An address written out (or no host at all) and a port number ask no name
// server: looked up in place, without a trip to the pool.
bool answeredInPlace(const char* node, const char* service, const addrinfo* hints) {
    if (service != nullptr && service[0] != '\0' && std::strspn(service, "0123456789") != std::strlen(service))
        return false;
    if (node == nullptr || (hints != nullptr && (hints->ai_flags & AI_NUMERICHOST) != 0)) return true;
    unsigned char raw[sizeof(in6_addr)];
    return inet_pton(AF_INET, node, raw) == 1 || inet_pton(AF_INET6, node, raw) == 1;
}

}  // namespace

void set_name_lookup_for_tests(NameLookupFn fn) { g_lookup.store(fn); }

int lookup_name(const char* node, const char* service, const addrinfo* hints, addrinfo** results) {
    if (g_lookup.load() == nullptr && answeredInPlace(node, service, hints))
        return ::getaddrinfo(node, service, hints, results);
    return BlockingPool::call([&] {
        check_may_block("getaddrinfo");
        const NameLookupFn fn = g_lookup.load();
        return fn != nullptr ? fn(node, service, hints, results) : ::getaddrinfo(node, service, hints, results);
    });
}

int lookup_address(const sockaddr* address, socklen_t length, char* host, socklen_t hostLength, char* service,
                   socklen_t serviceLength, int flags) {
    // A numeric answer asks no name server: made in place.
    if ((flags & NI_NUMERICHOST) != 0 && (service == nullptr || (flags & NI_NUMERICSERV) != 0))
        return ::getnameinfo(address, length, host, hostLength, service, serviceLength, flags);
    return BlockingPool::call([&] {
        check_may_block("getnameinfo");
        return ::getnameinfo(address, length, host, hostLength, service, serviceLength, flags);
    });
}

}  // namespace kv::fiber
