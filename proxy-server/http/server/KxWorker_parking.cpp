// Keep-alive parking and request-head gathering: the pool's readiness
// thread waits on one epoll set for every connection that holds no worker.
//
// A worker parks a kept-alive connection by arming its socket once
// (EPOLLONESHOT) in the set: no wake-up of the thread, no scan. When the
// client speaks, the thread looks at the bytes without taking them
// (MSG_PEEK); with a whole request head there the connection is queued for
// a worker, which then reads everything from the socket itself. A head
// still on its way stays with the thread (edge-triggered, so each new
// segment is one event), bounded by the read time-outs between segments and
// by a deadline for the whole head ([server] client-header-timeout). New
// connections whose head has not arrived when a worker takes them come
// here too, keeping their work entry so the pool's bounds stay what the
// queue settings say.
//
// Deadlines sit in a heap: expiry looks at the connections that are due
// and no others. A connection whose client has sent a request is never
// closed for want of a free work entry: it waits here (pending) until a
// worker frees one, which wakes the thread through an eventfd, or until its
// read time-out ends.
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include "dvweb/kvthread.h"
#include "http/server/KxConnector.h"
#include "http/server/KxWorker.h"
#include "http/server/kx_connection_entry.h"
#include "http/server/kx_park_heap.h"
#include "http/server/kx_request_head.h"
#include "http/server/kx_worker_timeouts.h"
#include "kx_conn_log.h"
#include "server/config/kx_config.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"
#include "wyt_msgs.h"

namespace {

// Bytes looked at for the end of a request head and the body it announces;
// a longer request goes to a worker once this much is there, which reads
// the rest with the usual time-outs (and the body's minimum rate).
constexpr size_t kPeekWindow = 16384;
constexpr size_t kWorkerPeekWindow = 8192;
constexpr int kMaxEvents = 256;
// Longest sleep of the thread: newly parked connections join the deadline
// heap when it wakes.
constexpr int64_t kMaxSleepMs = 1000;

int64_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int64_t to_ms(const kx_timeout_t& t) { return t.sec * 1000 + t.usec / 1000; }

int64_t head_deadline(int64_t now) {
    const int64_t limit = kxcfg.server_client_header_timeout;
    return limit > 0 ? now + limit * 1000 : 0;
}

// The sooner of a read deadline and the head's deadline (0: none).
int64_t sooner(int64_t read, int64_t head) { return head != 0 && head < read ? head : read; }

// What the request now waits for is due by then: its head within the
// head's deadline, or, once the head is whole and only a body it announced
// is still arriving, that body at its minimum rate ([server]
// client-body-timeout and client-body-min-rate), counted from the moment
// the head was seen whole. `bodyStart` is set on that first sight.
int64_t gathering_deadline(const char* bytes, size_t got, int64_t now, int64_t& bodyStart, int64_t headDeadline) {
    const size_t head = kx_request_head_length(bytes, got);
    if (head == 0) return headDeadline;
    if (bodyStart == 0) bodyStart = now;
    const int64_t body = kx_body_deadline_ms(bodyStart, got - head);
    return body != 0 ? body : headDeadline;
}

}  // namespace

// ---- entries --------------------------------------------------------------

KxWorker::PersistentEntry::~PersistentEntry() { delete connector; }

void KxWorker::PersistentEntry::clear() {
    connector = nullptr;
    requests = 0;
    pollIndex = -1;
    parkedAt = 0;
    next = nullptr;
    prev = nullptr;
    entry = nullptr;
    deadline = 0;
    headDeadline = 0;
    seen = 0;
    bodyStart = 0;
    state = Parked;
}

void KxWorker::PersistentEntry::deleteList(PersistentEntry* head) {
    while (head != nullptr) {
        PersistentEntry* next = head->next;
        delete head;
        head = next;
    }
}

// ---- set-up ---------------------------------------------------------------

void KxWorker::startReadiness() {
    pollFd_ = epoll_create1(EPOLL_CLOEXEC);
    if (pollFd_ < 0) KX_CONN_FATAL(webcore_svc_handle, wyt_s_socket, QNFYT1050E, errno);
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) KX_CONN_FATAL(webcore_svc_handle, wyt_s_socket, QNFYT1050E, errno);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = nullptr;  // the wake-up descriptor has no entry
    if (epoll_ctl(pollFd_, EPOLL_CTL_ADD, wakeFd_, &ev) != 0) {
        KX_CONN_FATAL(webcore_svc_handle, wyt_s_socket, QNFYT1050E, errno);
    }
}

void KxWorker::stopReadiness() {
    if (pollThreadRunning_) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
        kvthread_join(pollThread_);
        pollThreadRunning_ = false;
    }
    PersistentEntry::deleteList(parkedHead_.exchange(nullptr));
    parkedCount_ = 0;
    for (int* fd : {&pollFd_, &wakeFd_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

// Arms the connection's socket in the set for the entry.
bool KxWorker::arm(PersistentEntry* e, uint32_t events) {
    KxConnector* c = e->connector;
    epoll_event ev{};
    ev.events = events;
    ev.data.ptr = e;
    int op = c->pollRegistered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    if (epoll_ctl(pollFd_, op, c->socket(), &ev) != 0) {
        if (errno == EEXIST) op = EPOLL_CTL_MOD;
        else if (errno == ENOENT) op = EPOLL_CTL_ADD;
        else return false;
        if (epoll_ctl(pollFd_, op, c->socket(), &ev) != 0) return false;
    }
    c->pollRegistered = true;
    return true;
}

// Armed first, then pushed: an event that comes before the push waits in
// the thread until the entry shows up, and after the push the parker
// touches neither the entry nor the connection again.
bool KxWorker::handOver(PersistentEntry* e, uint32_t events) {
    if (!arm(e, events)) return false;
    PersistentEntry* head = parkedHead_.load(std::memory_order_relaxed);
    do {
        e->next = head;
    } while (!parkedHead_.compare_exchange_weak(head, e, std::memory_order_release, std::memory_order_relaxed));
    return true;
}

// ---- handing connections over ----------------------------------------------

int KxWorker::addPersistentEntry(KxConnector* connector, int32_t requests) {
    if (stopped_ || pollFd_ < 0) return -1;
    const int32_t limit = kxcfg.server_max_idle_persistent_connections;
    if (parkedCount_.fetch_add(1, std::memory_order_relaxed) >= limit) {
        parkedCount_.fetch_sub(1, std::memory_order_relaxed);
        return -1;
    }
    auto* e = new PersistentEntry;
    e->connector = connector;
    e->requests = requests;
    e->parkedAt = now_ms();
    e->deadline = e->parkedAt + to_ms(connector->keepAliveTimeout);
    if (handOver(e, EPOLLIN | EPOLLRDHUP | EPOLLONESHOT)) return 0;
    parkedCount_.fetch_sub(1, std::memory_order_relaxed);
    e->clear();
    delete e;
    return -1;
}

int KxWorker::addGatheringEntry(KxConnector* connector, workentry_s* entry) {
    if (stopped_ || pollFd_ < 0 || !connector->canPeekRequest()) return -1;
    char window[kWorkerPeekWindow];
    const ssize_t n = ::recv(connector->socket(), window, sizeof window, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) return -1;  // the client has gone: the worker finds out as it reads
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    if (n > 0 && kx_request_ready(window, static_cast<size_t>(n), sizeof window)) return -1;
    auto* e = new PersistentEntry;
    e->connector = connector;
    e->requests = entry->requests;
    e->entry = entry;
    e->state = PersistentEntry::Gathering;
    const int64_t now = now_ms();
    e->parkedAt = now;
    if (n > 0) {
        e->seen = static_cast<uint32_t>(n);
        e->headDeadline = head_deadline(now);
        e->deadline = sooner(now + to_ms(connector->readWriteTimeout),
                             gathering_deadline(window, static_cast<size_t>(n), now, e->bodyStart, e->headDeadline));
    } else {
        e->deadline = now + to_ms(connector->firstReadTimeout);
    }
    if (handOver(e, EPOLLIN | EPOLLRDHUP | EPOLLET)) return 0;
    e->clear();
    delete e;
    return -1;
}

// The worker's look at a new connection: when its head isn't all there,
// the connection waits in the readiness thread with the time-outs this
// request would get.
bool KxWorker::gatherHead(workentry_s* entry) {
    KxConnector* conn = entry->connector;
    // Only the request road reads a request head; other entry functions
    // (internal requests, tests) read what they like.
    if (conn == nullptr || !conn->canPeekRequest() || entry->entry_fn == nullptr ||
        entry->entry_fn != kx_connection_entry()) {
        return false;
    }
    const int32_t busy = threadSet_->active.load(std::memory_order_relaxed) + 1;
    const kx_conn_timeouts_t t =
        kx_compute_timeouts(kx_timeout_settings_from_config(), entry->requests + 1, busy, threadSet_->count);
    conn->firstReadTimeout = {t.firstRead, 0};
    conn->readWriteTimeout = {t.readWrite, 0};
    conn->keepAliveTimeout = {t.keepAlive, 0};
    return addGatheringEntry(conn, entry) == 0;
}

// ---- the readiness thread ---------------------------------------------------

void* KxPersistentPoolThread(void* pool) {
    static_cast<KxWorker*>(pool)->waitOnConnections();
    return nullptr;
}

class KxWorker::Readiness {
public:
    explicit Readiness(KxWorker* pool) : pool_(pool), window_(kPeekWindow) {}

    void run() {
        epoll_event events[kMaxEvents];
        while (!pool_->shuttingDown_) {
            adopt();
            int64_t now = now_ms();
            int64_t sleep = early_.empty() ? kMaxSleepMs : 1;
            if (PersistentEntry* first = heap_.top()) {
                sleep = first->deadline - now;
                if (sleep < 0) sleep = 0;
                if (sleep > kMaxSleepMs) sleep = kMaxSleepMs;
            }
            const int ready = epoll_wait(pool_->pollFd_, events, kMaxEvents, static_cast<int>(sleep));
            if (pool_->shuttingDown_) break;
            adopt();
            now = now_ms();
            for (int i = 0; i < ready; ++i) {
                auto* e = static_cast<PersistentEntry*>(events[i].data.ptr);
                if (e == nullptr) {
                    uint64_t count = 0;
                    [[maybe_unused]] const ssize_t n = ::read(pool_->wakeFd_, &count, sizeof count);
                    continue;
                }
                // Armed but not pushed yet (the parker is about to), or an
                // entry that already waits with earlier events: a gathering
                // entry is edge-triggered and can report again, and
                // handling it twice would touch it after it has gone.
                if (!e->adopted.load(std::memory_order_relaxed) || waitsEarly(e)) {
                    early(e, events[i].events);
                    continue;
                }
                onReady(e, events[i].events, now);
            }
            if (!early_.empty()) handleEarly(now);
            retryPending();
            expire(now_ms());
        }
        adopt();
        early_.clear();
        while (PersistentEntry* e = heap_.top()) close(e, 0);
    }

private:
    // Takes the entries handed over since the last look.
    void adopt() {
        PersistentEntry* taken = pool_->parkedHead_.exchange(nullptr, std::memory_order_acquire);
        while (taken != nullptr) {
            PersistentEntry* next = taken->next;
            taken->next = nullptr;
            taken->adopted.store(true, std::memory_order_relaxed);
            heap_.push(taken);
            taken = next;
        }
    }

    // An event that came before its entry was pushed: kept (once per entry)
    // until the entry is taken.
    void early(PersistentEntry* e, uint32_t events) {
        for (auto& [entry, flags] : early_) {
            if (entry == e) {
                flags |= events;
                return;
            }
        }
        early_.emplace_back(e, events);
    }

    bool waitsEarly(const PersistentEntry* e) const {
        for (const auto& waiting : early_) {
            if (waiting.first == e) return true;
        }
        return false;
    }

    void handleEarly(int64_t now) {
        size_t kept = 0;
        for (size_t i = 0; i < early_.size(); ++i) {
            if (early_[i].first->adopted.load(std::memory_order_relaxed)) {
                onReady(early_[i].first, early_[i].second, now);
            } else {
                early_[kept++] = early_[i];
            }
        }
        early_.resize(kept);
    }

    void onReady(PersistentEntry* e, uint32_t events, int64_t now) {
        if (e->state == PersistentEntry::Pending) return;
        if ((events & (EPOLLERR | EPOLLHUP)) != 0) return close(e, 0);
        // An idle connection past its keep-alive time-out is closed even
        // when data has arrived.
        if (e->state == PersistentEntry::Parked && now >= e->deadline) return close(e, 0);
        if (pool_->stopped_) return close(e, 0);
        KxConnector* c = e->connector;
        if (!c->canPeekRequest()) return dispatch(e, now);
        const ssize_t n = ::recv(c->socket(), window_.data(), window_.size(), MSG_PEEK | MSG_DONTWAIT);
        if (n == 0) return close(e, 0);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                if (e->state == PersistentEntry::Parked && !rearm(e, EPOLLIN | EPOLLRDHUP | EPOLLONESHOT)) close(e, 0);
                return;
            }
            return close(e, KX_CONN_FAILED);
        }
        const size_t got = static_cast<size_t>(n);
        // A client that has stopped sending gets what it sent read by a
        // worker, which answers or closes as for any short request.
        if ((events & EPOLLRDHUP) != 0 || kx_request_ready(window_.data(), got, window_.size())) {
            return dispatch(e, now);
        }
        // Part of a head (or of a short body): wait for the rest, one event
        // per new segment.
        if (e->state == PersistentEntry::Parked) {
            e->state = PersistentEntry::Gathering;
            if (!rearm(e, EPOLLIN | EPOLLRDHUP | EPOLLET)) return close(e, 0);
        }
        if (e->headDeadline == 0) e->headDeadline = head_deadline(now);
        if (got > e->seen || e->seen == 0) {
            e->seen = static_cast<uint32_t>(got);
            e->deadline = sooner(now + to_ms(c->readWriteTimeout),
                                 gathering_deadline(window_.data(), got, now, e->bodyStart, e->headDeadline));
            heap_.update(e);
        }
    }

    bool rearm(PersistentEntry* e, uint32_t events) { return pool_->arm(e, events); }

    // The head is in: the connection goes to a worker.
    void dispatch(PersistentEntry* e, int64_t now) {
        KxConnector* c = e->connector;
        if (e->state == PersistentEntry::Gathering) {
            // Edge-triggered entries stay armed: take the socket out so no
            // event names this entry once it is gone.
            epoll_ctl(pool_->pollFd_, EPOLL_CTL_DEL, c->socket(), nullptr);
            c->pollRegistered = false;
        }
        if (workentry_s* held = e->entry) {
            heap_.remove(e);
            if (pool_->requeue(held)) {
                e->clear();
            } else {
                e->entry = nullptr;  // released with the queue closing
            }
            delete e;
            return;
        }
        if (pool_->addEntry(c, e->requests, kx_connection_entry(), 0) == 0) {
            forget(e);
            return;
        }
        if (pool_->stopped_) return close(e, 0);
        // No free entry: the request waits here for one, up to its read
        // time-out, instead of being dropped.
        heap_.remove(e);
        e->state = PersistentEntry::Pending;
        int64_t limit = to_ms(c->readWriteTimeout);
        if (to_ms(c->firstReadTimeout) > limit) limit = to_ms(c->firstReadTimeout);
        e->deadline = now + (limit > 0 ? limit : 1000);
        heap_.push(e);
        e->prev = pendingTail_;
        e->next = nullptr;
        if (pendingTail_ != nullptr) pendingTail_->next = e; else pendingHead_ = e;
        pendingTail_ = e;
        pool_->slotWanted_ = true;
    }

    void retryPending() {
        if (pendingHead_ == nullptr) return;
        // Asked before trying, so that an entry freed after the try wakes us.
        pool_->slotWanted_ = true;
        while (PersistentEntry* e = pendingHead_) {
            if (pool_->stopped_) {
                close(e, 0);
                continue;
            }
            if (!pool_->queueAgain(e->connector, e->requests)) break;
            forget(e);
        }
        if (pendingHead_ == nullptr) pool_->slotWanted_ = false;
    }

    void expire(int64_t now) {
        while (PersistentEntry* e = heap_.top()) {
            if (e->deadline > now) break;
            uint32_t flags = 0;
            // A head that stopped coming is a failed read: after some bytes
            // the close is abortive when intra-connection time-outs are on.
            if (e->state == PersistentEntry::Gathering) flags = e->seen > 0 ? KX_CONN_FAILED | KX_CONN_RESET : KX_CONN_FAILED;
            close(e, flags);
        }
    }

    void unlinkPending(PersistentEntry* e) {
        if (e->state != PersistentEntry::Pending) return;
        if (e->prev != nullptr) e->prev->next = e->next; else pendingHead_ = e->next;
        if (e->next != nullptr) e->next->prev = e->prev; else pendingTail_ = e->prev;
        e->prev = e->next = nullptr;
    }

    // The connection has gone to a worker: the entry goes, the connection stays.
    void forget(PersistentEntry* e) {
        heap_.remove(e);
        unlinkPending(e);
        if (e->entry == nullptr) pool_->parkedCount_.fetch_sub(1, std::memory_order_relaxed);
        e->clear();
        delete e;
    }

    void close(PersistentEntry* e, uint32_t flags) {
        heap_.remove(e);
        unlinkPending(e);
        workentry_s* held = e->entry;
        if (held == nullptr) pool_->parkedCount_.fetch_sub(1, std::memory_order_relaxed);
        KxConnector* c = e->connector;
        // Out of the set before the close: a socket handed to the drain
        // stays open, and no event may name this entry once it is gone.
        if (c->pollRegistered) {
            epoll_ctl(pool_->pollFd_, EPOLL_CTL_DEL, c->socket(), nullptr);
            c->pollRegistered = false;
        }
        c->setFlags(flags);
        e->entry = nullptr;
        delete e;  // closes the connection
        if (held != nullptr) {
            pthread_mutex_lock(&pool_->queue_->mutex);
            // The thread itself retries its waiting connections before it sleeps.
            pool_->releaseEntry(held);
            pthread_mutex_unlock(&pool_->queue_->mutex);
        }
    }

    KxWorker* pool_;
    KxParkHeap heap_;
    std::vector<char> window_;
    PersistentEntry* pendingHead_ = nullptr;
    PersistentEntry* pendingTail_ = nullptr;
    std::vector<std::pair<PersistentEntry*, uint32_t>> early_;
};

void KxWorker::waitOnConnections() {
    Readiness readiness(this);
    readiness.run();
}
