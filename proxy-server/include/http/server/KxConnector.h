// One client connection: the object through which the server reads from
// and writes to a client. Deleting it closes the connection by the close
// rules (a reset after a failed exchange when an intra-connection time-out
// is configured, otherwise a half-close; or a hand-over to the socket drain).
#ifndef KX_HTTP_SERVER_KXCONNECTOR_H
#define KX_HTTP_SERVER_KXCONNECTOR_H

#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <cstdint>

#include "http/server/KxHeadBytes.h"
#include "http/server/KxSockInfo.h"
#include "zfc/ZUTF8String.h"

class KxListener;
class KxWorker;
struct h_s_t;

// Connector state bits.
enum : uint32_t {
    KX_CONN_FAILED = 0x1,      // later writes fail at once without touching the socket
    KX_CONN_FIRST_READ = 0x2,  // the next read uses the first-read time-out
    KX_CONN_DRAIN = 0x4,       // hand the socket to the drain on close
    KX_CONN_RESET = 0x10,      // reset on close (when an intra-connection time-out is set)
    KX_CONN_PEER_CLOSED = 0x20,  // the client closed its side: nothing more will come
};

struct kx_timeout_t {
    int64_t sec;
    int64_t usec;
};

class KxConnector {
public:
    KxConnector(KxListener* listener, int socket, const sockaddr* address, socklen_t length);
    KxConnector(const KxConnector&) = delete;
    KxConnector& operator=(const KxConnector&) = delete;
    virtual ~KxConnector();

    // 0 when the connection may be used; negative when the worker must drop it.
    virtual int32_t setup() = 0;
    virtual unsigned long write(h_s_t* request, const char* data, unsigned long length,
                                unsigned long* written) = 0;
    virtual unsigned long read(h_s_t* request, char* buffer, unsigned long size,
                               unsigned long* got) = 0;
    // 1 TCP, 2 TLS: the transport of the listener's interface.
    virtual int getPhysicalType() const;
    // 1 HTTP, 2 HTTPS: the protocol the clients of the interface use.
    virtual int getWebType() const;
    virtual KxWorker* getWorker() const;
    // Writes what the client takes at once, without waiting for it:
    // *written is what went (0 when the socket has no room now). A failure
    // is a failed write's. A transport that took part of the bytes without
    // saying so (a TLS record under way) must be offered them again, at the
    // front of what is offered next, as write() would repeat them: the
    // caller keeps what was not taken and offers it first. Where no write
    // goes without waiting (writesWithoutWaiting() false) this is write().
    virtual unsigned long writeNow(h_s_t* request, const char* data, unsigned long length,
                                   unsigned long* written) {
        return write(request, data, length, written);
    }
    virtual bool writesWithoutWaiting() const { return false; }
    // Whether the pool can gather the client's request head (and a TLS
    // connection's handshake before it) without a worker: then a
    // connection waits in the pool's set until its head is whole, and
    // takes a worker place only then.
    virtual bool canPeekRequest() const { return false; }
    // Reads what the client has sent, without waiting, into headBytes()
    // (up to `window` bytes held; `scratch` is the calling thread's buffer
    // of that size): the count of request bytes added, 0 at the end of the
    // client's data (or with the window full), -1 with errno (EAGAIN:
    // nothing more until the socket is ready, see wantsWrite()).
    virtual ssize_t fillHead(char* scratch, size_t window);
    // The last fillHead stopped because the socket had no room for what
    // the connection must send first (a TLS handshake's answer): the set
    // waits for the socket to be writable too.
    virtual bool wantsWrite() const { return false; }
    // The connection holds request bytes that it took from the socket but
    // nobody has read (decrypted TLS records): no event of the socket
    // tells of them.
    virtual bool holdsUnread() const { return false; }
    // Whether request bytes of the client wait unread on the socket (or in
    // the connection), so that the connection is not one that has sent
    // nothing.
    virtual bool requestBytesWaiting() const;
    // The socket may stay in the pool's set, edge-triggered, while a worker
    // serves its request: what the connection took from the socket beyond
    // the request is in headBytes() or told by holdsUnread() when it parks.
    virtual bool staysArmed() const { return false; }

    // The server side's address, made on first use; null when it can't be
    // read (then tried again next time).
    const KxSockInfo* getLocalSockInfo();

    const KxSockInfo& peer() const { return peer_; }
    int socket() const { return socket_; }
    KxListener* listener() const { return listener_; }
    uint32_t flags() const { return flags_; }
    void setFlags(uint32_t bits) { flags_ |= bits; }
    void clearFlags(uint32_t bits) { flags_ &= ~bits; }
    const ZUTF8String_7_0_0& description() const { return description_; }
    // The request bytes the worker pool took from the socket while it
    // looked for a whole head (connections whose requests it can look at):
    // the connector's reads return them first.
    KxHeadBytes& headBytes() { return headBytes_; }
    // Bytes a reader took past the end of its request (the next pipelined
    // request's first bytes): the next request reads them first, and the
    // connection, parked, is served again at once rather than waiting for
    // a readiness event that will not come for them.
    void giveBack(const char* bytes, size_t length) { headBytes_.giveBack(bytes, length); }

    // The request's body starts now, `alreadyReceived` of its bytes having
    // come with the head: from here on the reads of this request wait no
    // longer than the body's minimum rate allows (kx_body_deadline_ms),
    // counted from this moment. setup() ends the body of the last request.
    void startBody(uint64_t alreadyReceived);

    kx_timeout_t firstReadTimeout{};
    kx_timeout_t readWriteTimeout{};
    kx_timeout_t keepAliveTimeout{};
    // The socket is in its pool's epoll set `pollSet` (registered once, then
    // re-armed), reporting to the parking entry `pollTag`. A socket stays
    // there edge-triggered and armed while a worker serves its request
    // (`pollEdge`), so that parking it again needs no system call.
    bool pollRegistered = false;
    bool pollEdge = false;
    bool pollOut = false;  // registered for writability too (wantsWrite())
    void* pollTag = nullptr;
    int pollSet = -1;
    // The count of sockets registered in `pollSet` (its serving thread's),
    // kept while this one is there: new connections go to the thread with
    // the fewest.
    std::atomic<int32_t>* pollCount = nullptr;
    // The last read of the socket took all it asked for: more may be there
    // that no event will report again.
    bool socketMayHoldMore = false;
    // The order in which the process accepted its connections: which of
    // two clients waiting for their head has waited longer, whichever path
    // (the listener or a worker) first looked at each.
    const uint64_t acceptOrder;
    // An event already taken reported the end of the client's sending side:
    // a socket left in the set edge-triggered reports it no more.
    bool peerEndReported = false;
    // Takes the socket out of its pool's set (a worker about to wait on it
    // itself, or a socket that outlives the connector).
    void leavePollSet();
    // Out of its set's count (the set itself forgets the socket at its
    // close, or has already).
    void forgetPollCount();

protected:
    // Starts the clock of a new request (its reads before the body count
    // from here when `headToo` is given to limitByBodyRate).
    void startRequestClock();
    // Shortens a read's limit to what the minimum rate leaves: always in the
    // body, and before it too when `headToo` (a head read by the worker
    // after its first read).
    void limitByBodyRate(timeval* limit, bool headToo) const;
    void countReceived(ssize_t n) {
        if (n > 0) clockBytes_ += static_cast<uint64_t>(n);
    }
    // A write to the client failed: the request's later writes fail at once,
    // the failure is counted (HTTP or HTTPS by the connection's transport),
    // and QNFYT1061E with `insert` is written unless `log` is false; a
    // client that leaves mid-answer is no news after the first, so the
    // message is written once and its repeats counted (KvwRepeatedNotice).
    void writeFailed(h_s_t* request, int insert, bool log);

    ZUTF8String_7_0_0 description_;
    KxSockInfo peer_;
    KxSockInfo* local_ = nullptr;
    uint32_t flags_ = 0;
    int socket_ = -1;
    KxListener* listener_;
    KxHeadBytes headBytes_;

private:
    int64_t clockStartMs_ = 0;
    uint64_t clockBytes_ = 0;
    bool inBody_ = false;
};

// Deletes a connector; null is allowed.
extern "C" void KxCleanupConnector(KxConnector* connector);

#endif
