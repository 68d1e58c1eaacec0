// The socket drain: a background thread that holds at most 15 half-closed
// client sockets, reads and discards what their clients still send, and
// closes each when the client closes, a read fails, or a few seconds after
// the hand-over. Above 12 held sockets the oldest are closed down to 10, so
// a burst of hand-overs degrades into plain closes instead of growing.
#ifndef KX_HTTP_SERVER_SHUTDOWN_SOCKET_H
#define KX_HTTP_SERVER_SHUTDOWN_SOCKET_H

#include <poll.h>
#include <pthread.h>

#include <cstdint>

#include "kx_stats.h"

class SocketDrain {
public:
    static constexpr int kSlots = 15;
    static constexpr int kHighWater = 12;
    static constexpr int kTrimTo = 10;
    static constexpr int64_t kLingerSeconds = 4;

    // clock: whole seconds of the wall clock (tests pass their own).
    explicit SocketDrain(int64_t (*clock)() = nullptr);
    SocketDrain(const SocketDrain&) = delete;
    SocketDrain& operator=(const SocketDrain&) = delete;
    ~SocketDrain();  // closes every socket still held

    // Takes the socket over, whatever happens to it.
    void handOver(int socket);
    // One cycle: trim, expire, wait up to waitMs for data and read once from
    // each ready socket. False when nothing was held (the thread then sleeps
    // until the next hand-over).
    bool cycle(int waitMs);
    // The thread body; never returns.
    void run();

    void stats(kx_stats_drains_stats* out) const;
    int held();

private:
    struct Slot {
        int socket;
        int bytes;
        int64_t expiry;
        Slot* next;
        Slot* prev;
        pollfd* wait;
    };

    void unlink(Slot* slot);
    void closeSlot(Slot* slot);
    int64_t now() const;

    Slot slots_[kSlots];
    Slot* head_ = nullptr;
    int count_ = 0;
    int64_t clock_ = 0;
    pollfd waits_[kSlots];
    pthread_mutex_t mutex_;
    pthread_cond_t cond_;
    int64_t (*clockFn_)();
    kx_stats_drains_stats stats_{};
};

extern "C" {
// Starts the process-wide drain once; later calls do nothing.
void shutdown_socket_setup(void);
// Hands a half-closed socket to the process-wide drain (closing it at once
// when the drain was never started).
void shutdown_socket(int socket);
// Kept for the "use-select" setting; the drain always waits with poll().
void shutdown_socket_set_use_select(int useSelect);
}

#endif
