// A TCP port for a test server, chosen below the kernel's ephemeral range:
// ports handed out by binding to port 0 come from the same range as the
// local ports of every outgoing connection of the tests running in
// parallel, so a server started on one a moment later can collide with
// them. The port is checked on the dual-stack wildcard, which covers both
// address families and every local address.
#ifndef KVTEST_FREE_PORT_H
#define KVTEST_FREE_PORT_H

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

namespace kvtest {

inline bool port_is_free(int port) {
    int fd = socket(AF_INET6, SOCK_STREAM, 0);
    if (fd >= 0) {
        int off = 0;
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_any;
        a.sin6_port = htons(static_cast<uint16_t>(port));
        const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(fd);
        return ok;
    }
    fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

inline int free_port() {
    static std::mt19937 rng(std::random_device{}() ^ static_cast<unsigned>(getpid()));
    std::uniform_int_distribution<int> pick(20000, 32000);
    for (int attempt = 0; attempt < 500; ++attempt) {
        const int port = pick(rng);
        if (port_is_free(port)) return port;
    }
    return 0;
}

}  // namespace kvtest

#endif
