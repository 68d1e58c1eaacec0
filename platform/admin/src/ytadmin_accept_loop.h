// The accepting side that both task listeners share (the local socket and
// the TLS port): one thread that accepts connections on a listening socket
// and runs each in a thread of its own, at most a bound of them at once,
// and a stop that cuts short the connections still sending their request
// and waits for the tasks that run to answer.
#ifndef KV_YTADMIN_ACCEPT_LOOP_H
#define KV_YTADMIN_ACCEPT_LOOP_H

#include <sys/socket.h>

#include <functional>
#include <memory>
#include <string>

namespace ytchannel {

class AcceptLoop {
public:
    // Serves one connection; the loop closes it afterwards. `loop` tells
    // whether a stop began meanwhile.
    using Serve = std::function<void(int fd, const sockaddr_storage& peer, const AcceptLoop& loop)>;
    // Told of a connection beyond the bound, before the loop closes it.
    using Busy = std::function<void(int fd)>;

    // Takes the listening socket (closed on failure too) and starts
    // accepting; null with the reason on failure.
    static std::unique_ptr<AcceptLoop> start(int listenFd, size_t maxRunning, Serve serve, Busy busy,
                                             std::string* why);
    ~AcceptLoop();
    AcceptLoop(const AcceptLoop&) = delete;
    AcceptLoop& operator=(const AcceptLoop&) = delete;

    // Stops accepting, shuts the reading side of the open connections and
    // waits for their threads; closes the listening socket. A second call
    // does nothing and answers false.
    bool stop();
    // Set from the start of stop(): a request read meanwhile is refused.
    bool stopping() const;
    int listenFd() const;

private:
    struct State;
    explicit AcceptLoop(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace ytchannel

#endif
