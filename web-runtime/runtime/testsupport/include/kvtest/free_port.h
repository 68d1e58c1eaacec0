// A TCP port for a test server, chosen below the kernel's ephemeral range:
// ports handed out by binding to port 0 come from the same range as the
// local ports of every outgoing connection of the tests running in
// parallel, so a server started on one a moment later can collide with
// them. The port is checked on the dual-stack wildcard, which covers both
// address families and every local address. A port handed out is also
// reserved among the test processes (a lock on a file named after it), so
// two tests running in parallel never pick the same one between the check
// and the moment their server binds it.
#ifndef KVTEST_FREE_PORT_H
#define KVTEST_FREE_PORT_H

#include <fcntl.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <mutex>
#include <random>
#include <string>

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

/* Reserves the port for this process; false when another test process
 * holds it. The reservation lasts while the process keeps the lock: the
 * last 64 are kept, which outlasts the time a test takes to bind a port it
 * was given. Without a usable lock directory every port counts as free. */
inline bool reserve_port(int port) {
    static std::mutex lock;
    static std::deque<int> held;
    const char* base = getenv("TMPDIR");
    const std::string dir = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kvtest-ports";
    if (mkdir(dir.c_str(), 01777) == 0) chmod(dir.c_str(), 01777);
    const int fd = open((dir + "/" + std::to_string(port)).c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return true;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return false;
    }
    std::lock_guard<std::mutex> guard(lock);
    held.push_back(fd);
    if (held.size() > 64) {
        close(held.front());
        held.pop_front();
    }
    return true;
}

inline int free_port() {
    static std::mt19937 rng(std::random_device{}() ^ static_cast<unsigned>(getpid()));
    std::uniform_int_distribution<int> pick(20000, 32000);
    for (int attempt = 0; attempt < 500; ++attempt) {
        const int port = pick(rng);
        if (port_is_free(port) && reserve_port(port)) return port;
    }
    return 0;
}

}  // namespace kvtest

#endif
