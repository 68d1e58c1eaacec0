// Listens on a TCP port and yields one TCPConnection per accepted
// connection.
#ifndef DVWEB_TCPFACTORY_H
#define DVWEB_TCPFACTORY_H

#include <cstdint>

#include "dvweb/KVWSocketUtil.h"
#include "dvweb/StreamFactory.h"

class TCPFactory : public StreamFactory {
  public:
    // Only records the two numbers: no socket is opened here, so listeningSocket() still gives -1
    // right after construction.
    explicit TCPFactory(uint16_t port, int32_t backlog = KVWSocketUtil::kDefaultBacklog)
        : port_(port), backlog_(backlog) {}
    // A copy would hold the same descriptor number in socket_, leaving two factories sharing one
    // listener.
    TCPFactory(const TCPFactory&) = delete;
    TCPFactory& operator=(const TCPFactory&) = delete;
    ~TCPFactory() override;

    unsigned long nextStream(DuplexByteStream** stream) override;
    unsigned long startFactory() override;
    unsigned long stopFactory() override;

    // -1 while stopped.
    int listeningSocket() const { return socket_; }

  private:
    uint16_t port_;
    int32_t backlog_;
    // Not 0, which is a valid descriptor number.
    int socket_ = -1;
};

#endif
