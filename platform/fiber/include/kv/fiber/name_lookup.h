// Name resolution for code that may run on a serving thread. A look-up
// asks the resolver, which may wait on a name server for seconds: on a
// request's coroutine it runs on the blocking pool while the coroutine
// parks, elsewhere on the caller's thread. Both are getaddrinfo(3) and
// getnameinfo(3) in what they take and give.
//
// The caller holds no lock another request may need across the call: a
// coroutine that parks holding one stalls every request of its thread
// that wants it.
#ifndef KV_FIBER_NAME_LOOKUP_H
#define KV_FIBER_NAME_LOOKUP_H

#include <netdb.h>
#include <sys/socket.h>

namespace kv::fiber {

int lookup_name(const char* node, const char* service, const addrinfo* hints, addrinfo** results);
int lookup_address(const sockaddr* address, socklen_t length, char* host, socklen_t hostLength, char* service,
                   socklen_t serviceLength, int flags);

// For tests: a stand-in for the resolver's getaddrinfo (null: the real
// one), called where the real one would be, so a test can make a look-up
// slow or fail without a name server. Set while no look-up runs.
using NameLookupFn = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
void set_name_lookup_for_tests(NameLookupFn fn);

}  // namespace kv::fiber

#endif
