// Test support for the HTTP tests over real sockets: a connected pair of
// TCP sockets on 127.0.0.1 and a reader of a stream to its end.
#ifndef HTTP_PROTOCOL_TESTS_LOOPBACK_PAIR_H
#define HTTP_PROTOCOL_TESTS_LOOPBACK_PAIR_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "dvweb/ByteStream.h"

namespace http_test {

// The port is chosen by the kernel. The server side belongs to whatever
// stream the test makes on it; the client side is closed with the pair
// unless the test hands it to a stream of its own (takeClient).
struct LoopbackPair {
    LoopbackPair() {
        const int listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(listener, 1), 0);
        EXPECT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
        client = socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        server = accept(listener, nullptr, nullptr);
        EXPECT_GE(server, 0);
        close(listener);
        const int one = 1;
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~LoopbackPair() {
        if (client >= 0) close(client);
    }
    LoopbackPair(const LoopbackPair&) = delete;
    LoopbackPair& operator=(const LoopbackPair&) = delete;

    void send(const std::string& text) const {
        ASSERT_EQ(write(client, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    int takeClient() {
        const int taken = client;
        client = -1;
        return taken;
    }

    int client = -1;
    int server = -1;
};

inline std::string readAll(InByteStream& stream) {
    std::string out;
    char buffer[64];
    for (;;) {
        size_t got = 0;
        if (stream.doRead(buffer, sizeof buffer, &got) != 0 || got == 0) break;
        out.append(buffer, got);
    }
    return out;
}

}  // namespace http_test

#endif
