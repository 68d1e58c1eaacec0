// The proxy's one place for socket work: TCP sockets made with fixed
// options, waits with a time-out, timed reads and writes, socket modes.
// Every operation returns a status (0 success) unless said otherwise.
#ifndef DVWEB_KVWSOCKETUTIL_H
#define DVWEB_KVWSOCKETUTIL_H

#include <sys/socket.h>

#include <cstddef>

#include "kv/fiber/fiber.h"
#include "kv/kv_trace.h"

// Status of bind when no usable local address results.
inline constexpr unsigned long kKVWBindFailed = 0x14c527c7UL;

enum nagleState_e { nagleOn = 0, nagleOff = 1 };

class KVWSocketUtil {
  public:
    static constexpr int kDefaultBacklog = 1024;
    static constexpr int kMinSendBuffer = 8192;

    enum WaitDirection { waitReadable = 0, waitWritable = 1 };

    static unsigned long socketPair(int fds[2]);
    // Sets TCP_NODELAY to `state`; 0 or the errno value.
    static int setNagle(int fd, nagleState_e state);
    static unsigned long keepalive(int fd);
    static unsigned long blocking(int fd);
    static unsigned long nonblocking(int fd);
    // Waits up to `seconds` for the socket (poll: any descriptor number).
    static unsigned long waitForSocket(int direction, int fd, int seconds);
    // Without waiting: has the peer of an idle connection closed it, or
    // sent bytes nobody asked for? Either way it carries no new request.
    static bool idlePeerGone(int fd);

    // One read or write, after waiting up to `seconds` (0: no limit). A
    // partial write is a success; end of data is status 0 with *got 0.
    // A read tries the socket first unless `waitFirst` (an answer to what
    // was just sent is not there yet: the try would only find nothing).
    // With the socket's owner's `slot`, a request's coroutine waits for a
    // read through it (kv::fiber::wait_slot): no call on the loop that
    // waited on the socket last.
    static unsigned long readSocketTimeout(kv_trace_component_public* trace, int fd, char* buffer,
                                           size_t length, size_t* got, int seconds,
                                           bool waitFirst = false, kv::fiber::EdgeSlot* slot = nullptr);
    static unsigned long writeSocketTimeout(kv_trace_component_public* trace, int fd,
                                            const char* data, size_t length, size_t* taken,
                                            int seconds);
    // One read of a blocking socket whose receive time-out (SO_RCVTIMEO)
    // bounds the wait: a single call where readSocketTimeout makes up to
    // three. The time-out's end is QNFYT1059E, as there.
    static unsigned long readSocketBlocking(kv_trace_component_public* trace, int fd, char* buffer,
                                            size_t length, size_t* got);
    // Sets the socket's receive time-out (0: no limit); false when it can't.
    static bool setReceiveTimeout(int fd, int seconds);
    // The same with 32-bit counts, for descriptors of files and processes.
    static unsigned long readTimeout(kv_trace_component_public* trace, int fd, char* buffer,
                                     int length, int* got, int seconds);
    static unsigned long writeTimeout(kv_trace_component_public* trace, int fd, const char* data,
                                      int length, int* taken, int seconds);

    // A TCP socket bound to a numeric, non-loopback local address.
    static unsigned long bind(const char* localAddress, int* fd);
    static unsigned long listen(unsigned short port, int* fd, int backlog);
    static unsigned long listen(unsigned short port, int* fd);
    static unsigned long accept(kv_trace_component_public* trace, int listeningFd, int* fd);
    // A connect that has not completed within `timeoutSeconds` (0 or less:
    // no limit but the kernel's) fails as a refused one does. A request's
    // coroutine parks on it meanwhile.
    static unsigned long connect(kv_trace_component_public* trace, const struct sockaddr* addr,
                                 socklen_t length, int* fd, int32_t timeoutSeconds = 0);
    static unsigned long connect(kv_trace_component_public* trace, const char* localAddress,
                                 const struct sockaddr* addr, socklen_t length, int* fd,
                                 int32_t timeoutSeconds = 0);
};

#endif
