// A TCP connection to a host and port, trying each resolved address.
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "kv/fiber/name_lookup.h"
#include "webcore/kvw_net.h"
#include "wyt_msgs.h"

extern "C" unsigned long kvw_socket_connect(const char* host, int port, int* socket_out) {
    if (socket_out == nullptr) return QNFYT1054E;
    *socket_out = -1;
    if (host == nullptr) return QNFYT1063E;
    char service[16];
    snprintf(service, sizeof service, "%d", port);
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* results = nullptr;
    if (kv::fiber::lookup_name(host, service, &hints, &results) != 0 || results == nullptr) {
        if (results) freeaddrinfo(results);
        return QNFYT1063E;
    }
    int fd = -1;
    for (const struct addrinfo* ai = results; ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
        fd = socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
        if (fd < 0) continue;
        if (connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) break;
        close(fd);
        fd = -1;
    }
    freeaddrinfo(results);
    if (fd < 0) return QNFYT1054E;
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    *socket_out = fd;
    return 0;
}
