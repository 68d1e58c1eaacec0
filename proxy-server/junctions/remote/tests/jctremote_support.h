// Test support for the remote-junction tests: a listener on 127.0.0.1 that
// stands for a back end, and a check that the proxy closed its connection.
#ifndef JCTREMOTE_SUPPORT_H
#define JCTREMOTE_SUPPORT_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include <gtest/gtest.h>

#include "dvweb/TCPConnection.h"

namespace jctremote_test {

class Listener {
  public:
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(0, ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length));
        EXPECT_EQ(0, ::listen(fd_, 16));
        EXPECT_EQ(0, ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address_), &length));
    }
    ~Listener() {
        for (int fd : peers_) ::close(fd);
        ::close(fd_);
    }
    // A connected stream and the back end's end of it.
    TCPConnection* connect(int* peer) {
        auto* stream = new TCPConnection();
        EXPECT_EQ(0ul, stream->openConnection(nullptr, reinterpret_cast<sockaddr*>(&address_),
                                              sizeof address_));
        *peer = ::accept(fd_, nullptr, nullptr);
        peers_.push_back(*peer);
        return stream;
    }

  private:
    int fd_;
    sockaddr_in address_{};
    std::vector<int> peers_;
};

// True once the proxy's side of the connection has been closed. An open
// connection with nothing to read stays silent, so a zero wait suffices
// for "open"; "closed" is immediate because the close already happened.
inline bool peerClosed(int peer) {
    pollfd p{peer, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    char byte;
    return ::recv(peer, &byte, 1, MSG_DONTWAIT) == 0;
}

}  // namespace jctremote_test

#endif
