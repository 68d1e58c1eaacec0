// The accepting side that both task listeners share (the local socket and
// the TLS port). One thread accepts the connections and gathers each one's
// request as its bytes arrive, without waiting on any of them: the TLS
// handshake and the request's frame, under a handshake deadline and a
// request deadline counted from the accept. Only a connection whose request
// is whole takes one of the task threads (a bound of them run at once), so
// connections that send nothing, or send it a byte at a time, never keep a
// task from running: they count against a bound of their own, and when it
// is full the one that has been silent longest is closed for the newcomer.
// A stop closes the connections still sending their request and waits for
// the tasks that run to answer.
#ifndef KV_YTADMIN_ACCEPT_LOOP_H
#define KV_YTADMIN_ACCEPT_LOOP_H

#include <sys/socket.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace ytchannel {

// A request frame as its bytes arrive: where the next ones go, and
// whether it is whole. The body is wiped with the reader (it holds the
// administrator's password).
class FrameReader {
public:
    enum class Need { kMore, kWhole, kTooLong };
    explicit FrameReader(size_t maxBody) : maxBody_(maxBody) {}
    ~FrameReader();
    FrameReader(const FrameReader&) = delete;
    FrameReader& operator=(const FrameReader&) = delete;

    // kMore with where at most *room bytes go next; kWhole once the body
    // is read; kTooLong for a length over the bound.
    Need next(char** into, size_t* room);
    void got(size_t bytes);
    std::string& body() { return body_; }

private:
    size_t maxBody_;
    unsigned char prefix_[4] = {};
    size_t prefixHave_ = 0;
    bool sized_ = false;
    std::string body_;
    size_t bodyHave_ = 0;
};

class AcceptLoop {
public:
    // One connection from its accept to its answer. The loop owns the
    // socket: non-blocking while the request is gathered, blocking once the
    // request runs on a task thread, and closed after the connection object
    // is gone.
    class Connection {
    public:
        enum class Progress { kWantRead, kWantWrite, kWhole, kFailed };
        enum class Abandon { kDeadline, kMakeRoom, kStopping };
        virtual ~Connection() = default;
        // Reads (and, during a handshake, writes) what the socket allows
        // now, never waiting. kFailed has said what failed already.
        virtual Progress gather() = 0;
        // Whether the handshake is over (at once for a channel without one):
        // the handshake deadline holds until then.
        virtual bool greeted() const { return true; }
        // Told before the loop closes a connection whose request is not
        // whole; may say so to the peer, without waiting.
        virtual void abandon(Abandon why) { (void)why; }
        // Told when the request is whole but too many wait for a task
        // thread already; may say so to the peer, without waiting.
        virtual void busy() {}
        // Runs the request on a task thread and answers it.
        virtual void serve(const AcceptLoop& loop) = 0;
    };
    // Makes the connection of a socket just accepted; null closes it.
    using Accept = std::function<std::unique_ptr<Connection>(int fd, const sockaddr_storage& peer)>;

    struct Limits {
        size_t maxRunning = 8;     // requests run at once
        size_t maxGathering = 64;  // connections whose request is not whole
        size_t maxWaiting = 64;    // whole requests waiting for a task thread
        int handshakeSeconds = 10;
        int requestSeconds = 30;  // from the accept to the whole request
    };

    // Takes the listening socket (closed on failure too) and starts
    // accepting; null with the reason on failure.
    static std::unique_ptr<AcceptLoop> start(int listenFd, const Limits& limits, Accept accept, std::string* why);
    ~AcceptLoop();
    AcceptLoop(const AcceptLoop&) = delete;
    AcceptLoop& operator=(const AcceptLoop&) = delete;

    // Stops accepting, closes the connections still gathering their
    // request, waits for the tasks that run and closes the listening
    // socket. A second call does nothing and answers false.
    bool stop();
    // Set from the start of stop(): a request run meanwhile is refused.
    bool stopping() const;
    int listenFd() const;

private:
    struct State;
    explicit AcceptLoop(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace ytchannel

#endif
