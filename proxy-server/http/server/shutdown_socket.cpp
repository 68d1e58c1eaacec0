// The socket drain.
#include "http/server/shutdown_socket.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>

#include "dvweb/kvthread.h"
#include "kx_conn_log.h"
#include "webcore/webmsg.h"
#include "wyt_msgs.h"

namespace {
// Takes over sockets the server is done with and reads off what their peers still send, until the
// peer closes, an error occurs or the linger time runs out. shutdown_socket passes a socket to
// handOver, which links it into a ring of fixed slots, oldest first. One detached thread runs
// cycle again and again and sleeps on the condition while the ring is empty. The mutex guards
// slots, ring and count; it is released around poll and read, which is sound because only that
// thread unlinks sockets while the drain runs.
int64_t wall_seconds() { return static_cast<int64_t>(std::time(nullptr)); }
}  // namespace

SocketDrain::SocketDrain(int64_t (*clock)()) : clockFn_(clock != nullptr ? clock : wall_seconds) {
    for (Slot& s : slots_) s = Slot{-1, 0, 0, nullptr, nullptr, nullptr};
    std::memset(waits_, 0, sizeof waits_);
    pthread_mutex_init(&mutex_, nullptr);
    pthread_cond_init(&cond_, nullptr);
}

// Closes what is still held without taking the mutex, so no other thread may be using the drain by
// now.
SocketDrain::~SocketDrain() {
    while (head_ != nullptr) closeSlot(head_);
    pthread_cond_destroy(&cond_);
    pthread_mutex_destroy(&mutex_);
}

int64_t SocketDrain::now() const { return clockFn_(); }

int SocketDrain::held() {
    pthread_mutex_lock(&mutex_);
    const int n = count_;
    pthread_mutex_unlock(&mutex_);
    return n;
}

void SocketDrain::stats(kx_stats_drains_stats* out) const { *out = stats_; }

// Takes ownership of the socket. When all slots are taken it is closed at once instead of being
// drained.
void SocketDrain::handOver(int socket) {
    pthread_mutex_lock(&mutex_);
    if (count_ > kSlots - 1) {
        if (::close(socket) == -1) ++stats_.failedCloses;
        ++stats_.closedOnFlood;
        pthread_mutex_unlock(&mutex_);
        return;
    }
    Slot* slot = nullptr;
    for (Slot& s : slots_) {
        if (s.socket < 0) {
            slot = &s;
            break;
        }
    }
    // While the ring is empty the thread sleeps and clock_ goes stale; an old value would give the
    // new socket too early an expiry.
    if (count_ == 0) clock_ = now();
    *slot = Slot{socket, 0, clock_ + kLingerSeconds, nullptr, nullptr, nullptr};
    if (head_ == nullptr) {
        slot->next = slot->prev = slot;
        head_ = slot;
    } else {
        // New sockets go just before the head: the ring runs oldest first.
        slot->next = head_;
        slot->prev = head_->prev;
        head_->prev->next = slot;
        head_->prev = slot;
    }
    ++count_;
    if (count_ > stats_.maxDrainingFds) stats_.maxDrainingFds = count_;
    // Only the step from empty to one socket needs a signal, since the thread waits only while
    // count_ is 0.
    if (count_ == 1) {
        pthread_cond_signal(&cond_);
        ++stats_.idleAwakenings;
    }
    pthread_mutex_unlock(&mutex_);
}

void SocketDrain::unlink(Slot* slot) {
    if (slot->bytes > 0) {
        const int64_t avg = stats_.averageBytesDrained;
        // A running average that gives the newest socket a quarter of the weight: 100 before and
        // 500 now make (300 + 500) / 4 = 200. Sockets that sent nothing are left out.
        stats_.averageBytesDrained = avg == 0 ? slot->bytes : (3 * avg + slot->bytes) / 4;
    }
    if (slot->next == slot) {
        head_ = nullptr;
    } else {
        slot->prev->next = slot->next;
        slot->next->prev = slot->prev;
        if (head_ == slot) head_ = slot->next;
    }
    *slot = Slot{-1, 0, 0, nullptr, nullptr, nullptr};
    --count_;
}

void SocketDrain::closeSlot(Slot* slot) {
    if (::close(slot->socket) == -1) ++stats_.failedCloses;
    unlink(slot);
}

bool SocketDrain::cycle(int waitMs) {
    pthread_mutex_lock(&mutex_);
    // Trimming well below the mark, from the oldest on, keeps the next few arrivals from
    // triggering it again.
    if (count_ > kHighWater) {
        while (count_ > kTrimTo) {
            ++stats_.closedAboveHiwat;
            closeSlot(head_);
        }
    }
    clock_ = now();
    if (count_ == 0) {
        pthread_mutex_unlock(&mutex_);
        return false;
    }
    int used = 0;
    Slot* s = head_;
    for (int n = count_; n > 0; --n) {
        // Fetched first, because closeSlot clears the slot's links.
        Slot* next = s->next;
        if (s->expiry < clock_) {
            ++stats_.timedOutFds;
            closeSlot(s);
        } else {
            waits_[used] = pollfd{s->socket, POLLIN, 0};
            s->wait = &waits_[used];
            ++used;
        }
        s = next;
    }
    if (used == 0) {
        pthread_mutex_unlock(&mutex_);
        return false;
    }
    pthread_mutex_unlock(&mutex_);
    // Sockets handed over during the wait have no wait entry, so this cycle passes over them and
    // the next one polls them.
    const int ready = ::poll(waits_, static_cast<nfds_t>(used), waitMs);
    pthread_mutex_lock(&mutex_);
    if (ready < 0) ++stats_.failedSelects;
    if (ready > 0 && head_ != nullptr) {
        int remaining = ready;
        Slot* cur = head_;
        for (int n = count_; n > 0 && remaining > 0 && cur != nullptr; --n) {
            Slot* next = cur->next;
            // Decided before the read: closing the head moves head_, and new sockets may join the
            // ring while the lock is released.
            const bool last = next == head_;
            if (cur->wait != nullptr && cur->wait->revents != 0) {
                --remaining;
                cur->wait = nullptr;
                char buffer[16384];
                const int fd = cur->socket;
                // Only this thread removes sockets, so cur stays valid while
                // the lock is released for the read.
                pthread_mutex_unlock(&mutex_);
                // One read per socket and cycle, so a peer that keeps sending does not hold up the
                // others.
                const ssize_t got = ::read(fd, buffer, sizeof buffer);
                pthread_mutex_lock(&mutex_);
                if (got <= 0) {
                    closeSlot(cur);
                } else {
                    if (cur->bytes == 0) ++stats_.drainedFds;
                    cur->bytes += static_cast<int>(got);
                    stats_.bytesDrained += got;
                }
            }
            if (last || head_ == nullptr) break;
            cur = next;
        }
    }
    for (Slot& slot : slots_) slot.wait = nullptr;
    pthread_mutex_unlock(&mutex_);
    return true;
}

void SocketDrain::run() {
    for (;;) {
        if (!cycle(1000)) {
            pthread_mutex_lock(&mutex_);
            while (count_ == 0) pthread_cond_wait(&cond_, &mutex_);
            pthread_mutex_unlock(&mutex_);
        }
    }
}

namespace {
std::atomic<SocketDrain*> g_drain{nullptr};
pthread_once_t g_drain_once = PTHREAD_ONCE_INIT;

void* drain_thread(void* drain) {
    static_cast<SocketDrain*>(drain)->run();
    return nullptr;
}

void give_out_stats(kx_stats_drains_stats* out) {
    if (SocketDrain* d = g_drain.load()) d->stats(out);
}

void drain_start() {
    auto* drain = new SocketDrain();
    pthread_t thread;
    const int rc = kvthread_create(drain_thread, drain, &thread);
    if (rc != 0) KX_CONN_FATAL(webcore_svc_handle, wyt_s_pthread, QNFYT0450E, rc);
    pthread_detach(thread);
    // Published only once the thread exists; until then shutdown_socket closes sockets directly.
    g_drain = drain;
    kx_stats_drains_register_stat_acquirer(give_out_stats);
}
}  // namespace

void shutdown_socket_setup(void) { pthread_once(&g_drain_once, drain_start); }

void shutdown_socket(int socket) {
    if (SocketDrain* d = g_drain.load()) {
        d->handOver(socket);
    } else {
        ::close(socket);
    }
}

void shutdown_socket_set_use_select(int) {}
