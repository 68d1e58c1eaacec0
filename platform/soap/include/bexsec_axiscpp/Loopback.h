// This host's loopback addresses, as the engine's loopback-only requests
// hold their connections to them, and the check a client makes before it
// lets a secret go over plain HTTP: a host is judged by the addresses its
// name resolves to, never by how the name reads.
#ifndef BEXSEC_AXISCPP_LOOPBACK_H
#define BEXSEC_AXISCPP_LOOPBACK_H

#include <sys/socket.h>

#include <string>

namespace bexsec_axiscpp {

// 127.0.0.0/8, ::1, and 127.0.0.0/8 mapped into IPv6.
bool isLoopbackAddress(const sockaddr* address);

// Whether the host (a name or an address) resolves, and to loopback
// addresses alone. The resolver waits: on a request's coroutine the look-up
// runs on the blocking pool.
bool resolvesToLoopbackOnly(const std::string& host);

}  // namespace bexsec_axiscpp

#endif
