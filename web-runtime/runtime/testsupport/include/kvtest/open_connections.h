// The server sides of this machine's TCP connections on a local port that
// the server has not closed yet: established, or closed by the client only
// (the kernel's tables, IPv4 and IPv6). A test that lets a client go waits
// for this to reach 0 to know the server has seen every connection end.
#ifndef KVTEST_OPEN_CONNECTIONS_H
#define KVTEST_OPEN_CONNECTIONS_H

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace kvtest {

inline int openConnections(int port) {
    int count = 0;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            const size_t colon = local.rfind(':');
            if (colon == std::string::npos) continue;
            const int localPort = static_cast<int>(std::strtol(local.c_str() + colon + 1, nullptr, 16));
            // 01: established; 08: close-wait (the client's end came).
            if (localPort == port && (state == "01" || state == "08")) ++count;
        }
    }
    return count;
}

}  // namespace kvtest

#endif
