// The plain TCP duplex stream over a socket.
#ifndef DVWEB_TCPCONNECTION_H
#define DVWEB_TCPCONNECTION_H

#include <sys/socket.h>

#include <cstdint>

#include "dvweb/ByteStream.h"
#include "kv/fiber/fiber.h"
#include "kv/kv_trace.h"

class TCPConnection : public DuplexByteStream {
  public:
    using DuplexByteStream::doRead;
    using DuplexByteStream::doWrite;

    enum StateFlags : uint32_t {
        stateClosed = 1,
        stateInputOpen = 2,
        stateOutputOpen = 4,
        // The socket belongs to someone else: never shut down or closed here.
        stateBorrowed = 8
    };

    // Snoop trace given to every connection made after it is set.
    static kv_trace_component_public* staticSnoop_;

    TCPConnection();
    explicit TCPConnection(int fd);
    TCPConnection(const TCPConnection&) = delete;
    TCPConnection& operator=(const TCPConnection&) = delete;
    ~TCPConnection() override;

    unsigned long openConnection(const char* localAddress, const struct sockaddr* addr,
                                 socklen_t length);

    unsigned long doRead(char* buffer, size_t length, size_t* got) override;
    unsigned long doRead(char** data, size_t* got) override;
    unsigned long closeInput() override;
    unsigned long closeStream() override;
    bool peerHasClosed() override;
    unsigned long doWrite(const char* data, size_t length, size_t* taken) override;
    unsigned long closeOutput() override;

    // Seconds to wait on each read and write; 0 waits without limit.
    void setTimeout(int32_t seconds) { timeout_ = seconds; }
    int32_t timeout() const { return timeout_; }
    void setBorrowed(bool borrowed);
    uint32_t state() const { return state_; }
    int socket() const { return socket_; }
    void setTrace(kv_trace_component_public* trace) { trace_ = trace; }

  private:
    unsigned long shutdownHalf(uint32_t openFlag, int how, const char* note);
    // Whether a read may block in the kernel under the socket's receive
    // time-out: a socket this object opened, still blocking, on a thread
    // that no stop flag watches. The time-out is set on the socket when it
    // differs from the one set last.
    bool blockingReadReady();

    int32_t timeout_ = 0;
    // The receive time-out the socket carries (-1: none set yet).
    int32_t socketTimeout_ = -1;
    // Opened here as a blocking socket; 0 unknown, 1 yes, -1 no.
    int8_t blockingSocket_ = -1;
    // The last call wrote everything it was given: the next read waits for
    // the peer's answer first.
    bool wroteLast_ = false;
    // A socket this object opened stays registered in the set of the
    // serving loop that last waited on it for reading, from one request to
    // the next.
    bool slotted_ = false;
    kv::fiber::EdgeSlot slot_;
    uint32_t state_;
    int socket_;
    kv_trace_component_public* trace_;
};

#endif
