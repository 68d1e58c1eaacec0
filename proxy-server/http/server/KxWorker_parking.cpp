// Keep-alive parking and request-head gathering: the connections that hold
// no worker wait in the pool's epoll set (the parking serving thread's own
// when workers are coroutines), watched for the idle workers.
//
// A worker parks a kept-alive connection by arming its socket in the set
// edge-triggered, once, staying there while its requests are served
// (parking it again costs no system call; TLS records the toolkit read
// ahead are looked at as the connection parks, since no event tells of
// them). The worker that the kernel wakes for it
// reads what the client sent into its own buffer (the connector's reads return those bytes
// first, so a head is read from the socket once); with a whole request head
// there it serves the request itself. A head still on its way is kept with
// its connection and goes back into the set (one event per new segment),
// bounded by the read time-outs between segments and by a deadline for the
// whole head ([server] client-header-timeout). New connections whose head
// has not arrived when a worker takes them from the queue come here too and
// give their work entry back: the queue is for requests whose head is
// whole, so clients that connect and send nothing never keep the listener
// from taking new ones; one that finds no free entry at all comes here
// straight from the listener, unlooked at. As many new connections may
// wait here as kept-alive ones may be parked, or as the pool has work
// entries when that is more; when that many wait, the one that has waited
// longest for its head is closed to admit the next (counted as dropped too
// busy), whatever bytes of it it trickled: a real client's head arrives
// within a round trip, so a newcomer, whose head (or TLS handshake) has had
// no time to come, takes the place of the oldest rather than being turned
// away.
//
// A TLS connection gathers the same way: its connector steps the handshake
// and then decrypts what has come, each time the socket is ready, never
// waiting (a handshake that waits to send arms the socket for writability
// too), so that a client that sends nothing, only its handshake, or its
// head a byte at a time holds no worker; its first-read time-out bounds the
// handshake and the head's deadline starts with the first request byte.
//
// No lock is taken to park or to take a connection from the set: a worker
// wins an entry by one compare-and-swap of its state. New deadlines go to
// the pool's timer thread through a lock-free list; it keeps them in a heap
// of its own, sleeps until the earliest and closes what is due, looking at
// no other connection (a record whose entry was armed again since carries an
// old ticket and is dropped). A connection whose client has sent a request
// is never closed for want of a free work entry: it waits (pending) until a
// worker frees one, which moves it to the queue, or until its read time-out
// ends.
//
// Entries are reused, never freed before the pool: an event that reaches a
// worker after the timer closed its connection finds the entry in another
// state (or armed for another connection, which costs one look at that
// socket) and is dropped.
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

#include "dvweb/kvthread.h"
#include "http/server/KxArm.h"
#include "http/server/KxConnector.h"
#include "http/server/KxWorker.h"
#include "http/server/kx_connection_entry.h"
#include "http/server/kx_deadline_heap.h"
#include "http/server/kx_request_head.h"
#include "http/server/kx_worker_timeouts.h"
#include "kv/fiber/fiber.h"
#include "kv/fiber/fiber_local.h"
#include "kv/fiber/serving_loop.h"
#include "kx_conn_log.h"
#include "kx_stats.h"
#include "server/config/kx_config.h"
#include "server/logging/transaction_timing.h"
#include "webcore/kvw_repeated_notice.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"
#include "wyt_msgs.h"

namespace {

// Bytes looked at for the end of a request head and the body it announces;
// a longer request goes to a worker once this much is there, which reads
// the rest with the usual time-outs (and the body's minimum rate).
constexpr size_t kPeekWindow = 16384;
constexpr size_t kWorkerPeekWindow = 8192;
// Longest sleep of the timer thread.
constexpr int64_t kMaxSleepMs = 1000;

// Where a worker reads a client's bytes when it looks for a whole head;
// they stay here while the same worker serves the request, waits included:
// each worker coroutine has its own (a thread's own when workers are
// threads), made on first use.
thread_local char* t_headScratch = nullptr;
thread_local std::unique_ptr<char[]> t_threadScratch;

char* head_scratch() {
    if (t_headScratch == nullptr) {
        if (kv::fiber::on_fiber()) {
            t_headScratch = new char[kPeekWindow];  // the coroutine's, freed when it ends
        } else {
            t_threadScratch.reset(new char[kPeekWindow]);
            t_headScratch = t_threadScratch.get();
        }
    }
    return t_headScratch;
}

void swap_scratch(void** slot) {
    char* mine = t_headScratch;
    t_headScratch = static_cast<char*>(*slot);
    *slot = mine;
}
void free_scratch(void* scratch) { delete[] static_cast<char*>(scratch); }
kv::fiber::TravelsWith g_scratchTravels{swap_scratch, free_scratch};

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

// Whether the client has ended its sending side (or the connection failed).
// A look with MSG_PEEK cannot tell: it returns the bytes still unread, and
// the end shows only once they are taken. The event that reported the end
// may have gone to a worker that found the connection owned by another
// thread and dropped it, so the owner asks the socket itself.
bool peer_has_stopped(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void add_to_set(int pollFd, int fd, void* tag, uint32_t events) {
    epoll_event ev{};
    ev.events = events;
    ev.data.ptr = tag;
    if (epoll_ctl(pollFd, EPOLL_CTL_ADD, fd, &ev) != 0) {
        KX_CONN_FATAL(webcore_svc_handle, wyt_s_socket, QNFYT1050E, errno);
    }
}

}  // namespace

// ---- entries --------------------------------------------------------------

KxWorker::PersistentEntry::~PersistentEntry() { delete connector; }

void KxWorker::PersistentEntry::clear() {
    connector = nullptr;
    requests = 0;
    parkedAt = 0;
    next = nullptr;
    prev = nullptr;
    deadline.store(0, std::memory_order_relaxed);
    headDeadline = 0;
    seen = 0;
    bodyStart = 0;
    phase = Parked;
    firstHead = false;
    listed = false;
    listNext = listPrev = nullptr;
    arrivalValid = false;
    arrivalTime = 0;
}

void KxWorker::PersistentEntry::deleteList(PersistentEntry* head) {
    while (head != nullptr) {
        PersistentEntry* next = head->next;
        delete head;
        head = next;
    }
}

KxWorker::PersistentEntry* KxWorker::newParking() {
    PersistentEntry* e = freeParking_;
    if (e != nullptr) {
        freeParking_ = e->next;
        e->next = nullptr;
        return e;
    }
    if (allParkingCount_ == allParkingCapacity_) {
        const size_t grown = allParkingCapacity_ == 0 ? 256 : allParkingCapacity_ * 2;
        auto* bigger = static_cast<PersistentEntry**>(std::realloc(allParking_, grown * sizeof(PersistentEntry*)));
        if (bigger == nullptr) KX_CONN_FATAL(trv_svc_handle, wwa_s_server, QNFWA0150E);
        allParking_ = bigger;
        allParkingCapacity_ = grown;
    }
    e = new PersistentEntry;
    allParking_[allParkingCount_++] = e;
    return e;
}

void KxWorker::freeParking(PersistentEntry* e) {
    // A connection that outlives this entry (or is about to be closed)
    // must not report to it any more: the entry may serve another
    // connection at once, which that socket's events (the client's end of
    // it, say) would then reach.
    if (e->connector != nullptr && e->connector->pollTag == e) e->connector->leavePollSet();
    e->clear();
    e->noticed.store(false);
    e->endNoticed.store(false);
    e->set(PersistentEntry::Free);
    e->next = freeParking_;
    freeParking_ = e;
}

// ---- set-up ---------------------------------------------------------------

void KxWorker::startReadiness() {
    pollFd_ = epoll_create1(EPOLL_CLOEXEC);
    if (pollFd_ < 0) KX_CONN_FATAL(webcore_svc_handle, wyt_s_socket, QNFYT1050E, errno);
    queueFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    quitFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    timerFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (queueFd_ < 0 || quitFd_ < 0 || timerFd_ < 0) {
        KX_CONN_FATAL(webcore_svc_handle, wyt_s_socket, QNFYT1050E, errno);
    }
    // Neither wake-up has an entry. Each write to the queue's is one edge
    // and wakes one waiting worker; the quit descriptor stays readable and
    // so wakes them all.
    add_to_set(pollFd_, queueFd_, nullptr, EPOLLIN | EPOLLET);
    add_to_set(pollFd_, quitFd_, nullptr, EPOLLIN);
}

void KxWorker::stopReadiness() {
    if (pollThreadRunning_) {
        wakeTimer();
        kvthread_join(pollThread_);
        pollThreadRunning_ = false;
    }
    // No worker runs any more: whatever is still in the set or waiting is
    // closed here.
    for (size_t i = 0; i < allParkingCount_; ++i) {
        PersistentEntry* e = allParking_[i];
        if (e->state() == PersistentEntry::Free) e->connector = nullptr;
        delete e;
    }
    inbox_ = nullptr;
    std::free(allParking_);
    allParking_ = nullptr;
    allParkingCount_ = allParkingCapacity_ = 0;
    freeParking_ = pendingHead_ = pendingTail_ = nullptr;
    pendingCount_ = 0;
    parkedCount_ = 0;
    // Their entries and connections went above; the lanes' threads serve
    // no more.
    for (int32_t i = 0; i < laneCount_; ++i) {
        lanes_[i].strays.clear();
        lanes_[i].oldestStray = kNoStray;
    }
    strayCount_ = 0;
    waitingCount_ = 0;
    waitingHead_ = waitingTail_ = nullptr;
    // The descriptors stay until the pool is deleted: a listener may still
    // be inside addEntry, about to wake a worker.
}

void KxWorker::closeReadiness() {
    for (int* fd : {&pollFd_, &queueFd_, &quitFd_, &timerFd_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    closeLanes();
}

void KxWorker::closeLanes() {
    for (int32_t i = 0; i < laneCount_; ++i) {
        if (lanes_[i].set >= 0) ::close(lanes_[i].set);
        if (lanes_[i].wakeFd >= 0) ::close(lanes_[i].wakeFd);
    }
    lanes_.reset();
    laneCount_ = 0;
}

void KxWorker::wakeWorker(int32_t except) {
    const uint64_t one = 1;
    if (!fibers_) {
        if (idleWaiters_.load() <= 0 || queueFd_ < 0) return;
        [[maybe_unused]] const ssize_t n = ::write(queueFd_, &one, sizeof one);
        return;
    }
    // The serving threads with an idle worker are taken in turn, so that
    // new connections spread over them.
    const uint32_t first = wakeTurn_.fetch_add(1, std::memory_order_relaxed);
    const bool idle = idleWaiters_.load() > 0;
    // With none idle, a place may still be free: requests writing to slow
    // clients gave theirs up, and no worker waits to take it. A thread
    // woken then makes one (watchLane).
    if (!idle && places_.load() <= 0) return;
    for (int32_t k = 0; k < laneCount_; ++k) {
        const int32_t i = static_cast<int32_t>((first + static_cast<uint32_t>(k)) % static_cast<uint32_t>(laneCount_));
        if (i == except || (idle && lanes_[i].idle.load() <= 0)) continue;
        wakeLane(lanes_[i]);
        return;
    }
}

int KxWorker::mySet() const {
    if (!fibers_ || laneCount_ == 0) return pollFd_;
    const kv::fiber::Loop* loop = kv::fiber::this_loop();
    // A caller off the serving threads (a test parking a connection) uses
    // the first thread's set.
    return lanes_[loop != nullptr ? loop->index() % laneCount_ : 0].set;
}

int KxWorker::newSocketSet(std::atomic<int32_t>** count) {
    *count = nullptr;
    if (!fibers_ || laneCount_ == 0) return pollFd_;
    const kv::fiber::Loop* loop = kv::fiber::this_loop();
    int32_t best = loop != nullptr ? loop->index() % laneCount_ : 0;
    // The caller's own thread unless another holds fewer: its data is warm.
    int32_t fewest = lanes_[best].sockets.load(std::memory_order_relaxed);
    for (int32_t i = 0; i < laneCount_; ++i) {
        const int32_t n = lanes_[i].sockets.load(std::memory_order_relaxed);
        if (n < fewest) {
            fewest = n;
            best = i;
        }
    }
    *count = &lanes_[best].sockets;
    return lanes_[best].set;
}

void KxWorker::wakeTimer() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(timerFd_, &one, sizeof one);
}

// ---- the set ----------------------------------------------------------------

thread_local KxWorker::PersistentEntry* KxWorker::pendingMissed_ = nullptr;

namespace {
// Left by the worker that armed the entry, for that worker's next look.
void swap_missed(void** slot) {
    void* mine = KxWorker::pendingMissedSlot();
    KxWorker::pendingMissedSlot() = *slot;
    *slot = mine;
}
kv::fiber::TravelsWith g_missedTravels{swap_missed, nullptr};
}  // namespace

void KxWorker::publish(PersistentEntry* e) {
    if (e->inInbox.exchange(true)) return;  // the timer reads the new deadline when it takes the list
    PersistentEntry* head = inbox_.load(std::memory_order_relaxed);
    do {
        e->inboxNext = head;
    } while (!inbox_.compare_exchange_weak(head, e, std::memory_order_release, std::memory_order_relaxed));
}

KxWorker::Armed KxWorker::arm(PersistentEntry* e, bool look) {
    KxConnector* c = e->connector;
    const int64_t deadline = e->deadline.load(std::memory_order_relaxed);
    // A socket still in the set from its last parking may report the
    // client's next bytes at once, and the worker woken for them marks the
    // entry missed and leaves it to this thread: the move to armed below
    // must start from the word stored here, never from one read again
    // (which could be the missed one, and arming over it would lose the
    // request: no event comes for it again).
    const uint64_t arming = e->set(PersistentEntry::Arming, true);
    publish(e);
    // A socket is watched edge-triggered and stays armed, one event per new
    // segment, also while a worker serves its request (an event then only
    // marks the entry noticed): parking it again costs no system call. TLS
    // records the toolkit holds where no event shows them were looked for
    // by park(). A head being gathered is watched edge-triggered, and for
    // writability too while a TLS handshake waits to send.
    const bool gathering = e->phase == PersistentEntry::Gathering;
    const bool edge = gathering || c->staysArmed();
    const bool out = gathering && c->wantsWrite();
    const bool kept = c->pollRegistered && c->pollEdge && c->pollTag == e && c->pollOut == out && edge;
    // A socket stays in the set it was first registered in (its serving
    // thread's, when it was served by another thread's worker meanwhile);
    // a new one goes into the set of the thread with the fewest sockets.
    const bool wasRegistered = c->pollRegistered;
    std::atomic<int32_t>* count = nullptr;
    const int set = wasRegistered && c->pollSet >= 0 ? c->pollSet : newSocketSet(&count);
    bool armed = true;
    if (!kept) {
        // Registered or armed anew, the socket reports whatever is there.
        e->noticed.store(false);
        epoll_event ev{};
        ev.events = edge ? EPOLLIN | EPOLLRDHUP | EPOLLET : EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
        if (out) ev.events |= EPOLLOUT;
        ev.data.ptr = e;
        int op = c->pollRegistered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
        armed = epoll_ctl(set, op, c->socket(), &ev) == 0;
        if (!armed && (errno == EEXIST || errno == ENOENT)) {
            op = errno == EEXIST ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
            armed = epoll_ctl(set, op, c->socket(), &ev) == 0;
        }
        c->pollEdge = armed && edge;
        c->pollOut = armed && out;
        c->pollTag = armed ? e : nullptr;
    }
    // Registered, not yet armed: what comes now reaches a worker that finds
    // the entry being armed.
    if (ArmingPause pause = armingPause_.load(std::memory_order_relaxed)) pause(c->socket());
    if (!armed) {
        // Still ours, whether or not an event was missed meanwhile.
        c->forgetPollCount();
        c->pollRegistered = false;
        e->set(PersistentEntry::Owned);
        return Armed::Failed;
    }
    if (!wasRegistered) {
        c->pollCount = count;
        if (count != nullptr) count->fetch_add(1, std::memory_order_relaxed);
    }
    c->pollRegistered = true;
    c->pollSet = set;
    if (kept && !gathering) {
        // The registration stayed, so nothing reports again what came
        // before: an event a worker noticed while the request was served,
        // bytes beyond what the last read of the socket took, or the
        // client's end that came with the request just served (one event
        // reported both). Either way this thread looks at the socket itself.
        if (e->noticed.exchange(false) || c->socketMayHoldMore || c->peerEndReported) {
            e->set(PersistentEntry::Owned);
            return Armed::Missed;
        }
    }
    if (gathering && look) {
        e->noticed.store(false);  // the look below covers it
        // A segment, or the end of the client's sending side, that came
        // before the entry was armed again made no event that anyone took:
        // look once more, still the entry's owner (a worker woken meanwhile
        // only marks it missed).
        KxHeadBytes& head = c->headBytes();
        const ssize_t n = c->fillHead(head_scratch(), kPeekWindow);
        c->socketMayHoldMore = head.mayHoldMore();
        if (n > 0) head.keep();
        // A TLS handshake stepped by the look may now wait for another
        // direction than the socket was armed for: armed again by its owner.
        const bool changed = n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) ||
                             peer_has_stopped(c->socket()) || c->wantsWrite() != c->pollOut;
        if (changed) {
            e->set(PersistentEntry::Owned);
            return Armed::Missed;
        }
    }
    if (!e->move(arming, PersistentEntry::Armed)) {
        // A worker saw the socket readable before the entry was armed and
        // left it to this thread.
        e->set(PersistentEntry::Owned);
        return Armed::Missed;
    }
    if (deadline < timerWakeAt_.load(std::memory_order_relaxed)) wakeTimer();
    return Armed::Yes;
}

bool KxWorker::claim(PersistentEntry* e, uint32_t events) {
    const bool end = (events & EPOLLRDHUP) != 0;
    for (;;) {
        const uint64_t w = e->word.load();
        switch (PersistentEntry::stateOf(w)) {
            case PersistentEntry::Armed:
                // What was noticed before is read by this thread now. Cleared
                // before the move: a note made once the entry is owned (an
                // event that comes while this thread serves) must stay. A
                // note this clears while another thread wins the entry is
                // made again below, as this thread's event finds it owned.
                e->noticed.store(false);
                if (e->move(w, PersistentEntry::Owned)) return true;
                break;
            case PersistentEntry::Arming:
                // Noted before the move, which the arming thread reads.
                if (end) e->endNoticed.store(true);
                if (e->move(w, PersistentEntry::Missed)) return false;
                break;
            case PersistentEntry::Owned:
                // Its request is being served (the socket stays armed): the
                // owner looks at the socket before it arms the entry again.
                // Noted first, then looked at again: an owner that armed it
                // meanwhile either saw the note or left an entry this thread
                // takes as any other.
                if (end) e->endNoticed.store(true);
                e->noticed.store(true);
                if (e->word.load() != w) break;
                return false;
            case PersistentEntry::Missed:
                // Left to the arming thread by an earlier event, which may
                // not have seen the end this one reports: noted for it, then
                // looked at again (the arming thread, once it owns the entry,
                // takes a later note as an owner does).
                if (!end) return false;
                e->endNoticed.store(true);
                if (e->word.load() != w) break;
                return false;
            default:
                return false;  // late: closed, or another thread has it
        }
    }
}

KxWorker::PersistentEntry* KxWorker::rearm(PersistentEntry* e) {
    switch (arm(e)) {
        case Armed::Yes: return nullptr;
        case Armed::Missed: return e;
        case Armed::Failed: break;
    }
    closeEntry(e, 0);
    return nullptr;
}

void KxWorker::closeEntry(PersistentEntry* e, uint32_t flags) {
    KxConnector* c = e->connector;
    // Out of the set before the close: a socket handed to the drain stays open.
    if (c->pollRegistered) c->leavePollSet();
    c->setFlags(flags);
    leaveSet(e);
    delete c;
    e->connector = nullptr;
    pthread_mutex_lock(&queue_->mutex);
    freeParking(e);
    pthread_mutex_unlock(&queue_->mutex);
}

void KxWorker::unlinkPending(PersistentEntry* e) {
    if (e->prev != nullptr) e->prev->next = e->next; else pendingHead_ = e->next;
    if (e->next != nullptr) e->next->prev = e->prev; else pendingTail_ = e->prev;
    pendingCount_.fetch_sub(1, std::memory_order_relaxed);
    e->prev = e->next = nullptr;
}

void KxWorker::promotePending() {
    PersistentEntry* e = pendingHead_;
    while (e != nullptr) {
        if (queue_->free_list == nullptr || queue_->quit) return;
        PersistentEntry* next = e->next;
        const uint64_t w = e->word.load();
        // One the timer is closing is unlinked by the timer.
        if (PersistentEntry::stateOf(w) == PersistentEntry::Waiting && e->move(w, PersistentEntry::Owned)) {
            workentry_s* w = takeFreeEntry(e->connector, e->requests, kx_connection_entry(), false, 0);
            w->head_ready = true;
            // The connection leaves this parking entry: its socket must no
            // longer report to it.
            if (e->connector->pollTag == e) e->connector->leavePollSet();
            unlinkPending(e);
            if (e->firstHead) {
                w->arrival_valid = e->arrivalValid;
                w->arrival_time = e->arrivalTime;
            }
            appendQueued(w);
            leaveSet(e);
            handedOver_.fetch_add(1, std::memory_order_relaxed);
            freeParking(e);
        }
        e = next;
    }
}

// ---- handing connections over ----------------------------------------------

int KxWorker::park(KxConnector* connector, int32_t requests, PersistentEntry* via, PersistentEntry** missed) {
    auto refuse = [&]() {
        if (via != nullptr) {
            pthread_mutex_lock(&queue_->mutex);
            freeParking(via);
            pthread_mutex_unlock(&queue_->mutex);
        }
        return -1;
    };
    if (stopped_ || pollFd_ < 0) return refuse();
    const int32_t limit = kxcfg.server_max_idle_persistent_connections;
    if (parkedCount_.fetch_add(1, std::memory_order_relaxed) >= limit) {
        parkedCount_.fetch_sub(1, std::memory_order_relaxed);
        return refuse();
    }
    const int64_t now = now_ms();
    PersistentEntry* e = via;
    if (e == nullptr) {
        pthread_mutex_lock(&queue_->mutex);
        e = newParking();
        pthread_mutex_unlock(&queue_->mutex);
        e->set(PersistentEntry::Owned);
    }
    e->clear();
    e->connector = connector;
    e->requests = requests;
    e->parkedAt = now;
    e->deadline.store(now + to_ms(connector->keepAliveTimeout), std::memory_order_relaxed);
    if (!connector->headBytes().empty() || connector->holdsUnread()) {
        // The next request's first bytes were read with this one (by the
        // pool, or by the toolkit into its records): no event will come
        // for them, so this worker looks at them next.
        connector->headBytes().keep();
        *missed = e;
        return 1;
    }
    switch (arm(e)) {
        case Armed::Yes: return 0;
        case Armed::Missed:
            *missed = e;
            return 1;
        case Armed::Failed: break;
    }
    parkedCount_.fetch_sub(1, std::memory_order_relaxed);
    pthread_mutex_lock(&queue_->mutex);
    freeParking(e);
    pthread_mutex_unlock(&queue_->mutex);
    return -1;
}

int KxWorker::addPersistentEntry(KxConnector* connector, int32_t requests) {
    PersistentEntry* missed = nullptr;
    const int parked = park(connector, requests, nullptr, &missed);
    // Nobody waits to serve it here: the event goes back to the set, armed
    // anew so that what is there already is reported again.
    while (parked == 1 && missed != nullptr) {
        missed->connector->pollTag = nullptr;
        missed = rearm(missed);
    }
    return parked < 0 ? -1 : 0;
}

KxWorker::PersistentEntry* KxWorker::newWaitingEntry(KxConnector* connector, int32_t requests, bool arrivalValid,
                                                     int64_t arrivalTime, ssize_t seen) {
    KxHeadBytes& head = connector->headBytes();
    const int64_t now = now_ms();
    int64_t deadline = 0;
    int64_t headDeadline = 0;
    int64_t bodyStart = 0;
    if (seen > 0) {
        headDeadline = head_deadline(now);
        deadline = sooner(now + to_ms(connector->readWriteTimeout),
                          gathering_deadline(head.data(), head.size(), now, bodyStart, headDeadline));
    } else {
        deadline = now + to_ms(connector->firstReadTimeout);
    }
    pthread_mutex_lock(&queue_->mutex);
    PersistentEntry* e = newParking();
    pthread_mutex_unlock(&queue_->mutex);
    e->set(PersistentEntry::Owned);
    e->clear();
    e->connector = connector;
    e->requests = requests;
    e->firstHead = true;
    e->arrivalValid = arrivalValid;
    e->arrivalTime = arrivalTime;
    e->phase = PersistentEntry::Gathering;
    e->parkedAt = now;
    e->seen = seen > 0 ? static_cast<uint32_t>(seen) : 0;
    e->headDeadline = headDeadline;
    e->bodyStart = bodyStart;
    e->deadline.store(deadline, std::memory_order_relaxed);
    // In the order the connections came, not the order they were looked
    // at: one a worker takes from the queue late came before those the
    // listener put here straight away.
    listWaiting(e, false);
    return e;
}

void KxWorker::forgetWaitingEntry(PersistentEntry* e) {
    leaveSet(e);
    pthread_mutex_lock(&queue_->mutex);
    freeParking(e);
    pthread_mutex_unlock(&queue_->mutex);
}

int KxWorker::addGatheringEntry(KxConnector* connector, workentry_s* entry) {
    if (stopped_ || pollFd_ < 0 || !connector->canPeekRequest()) return -1;
    KxHeadBytes& head = connector->headBytes();
    const ssize_t n = connector->fillHead(head_scratch(), kWorkerPeekWindow);
    connector->socketMayHoldMore = head.mayHoldMore();
    if (n == 0) return -1;  // the client has gone: the worker finds out as it reads
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    // A whole head: this worker serves it now, from the bytes just read.
    if (n > 0 && kx_request_ready(head.data(), head.size(), kWorkerPeekWindow)) return -1;
    head.keep();
    if (!admitWaiting()) return -2;
    PersistentEntry* e = newWaitingEntry(connector, entry->requests, entry->arrival_valid, entry->arrival_time, n);
    const Armed armed = arm(e);
    if (armed == Armed::Failed) {
        forgetWaitingEntry(e);
        return -1;
    }
    // The connection no longer needs its work entry: the worker that sees
    // its head whole takes a free one.
    pthread_mutex_lock(&queue_->mutex);
    releaseEntry(entry);
    pthread_mutex_unlock(&queue_->mutex);
    // More of the head came as it was armed: this worker looks at it next.
    if (armed == Armed::Missed) pendingMissed_ = e;
    return 0;
}

int KxWorker::addWaitingEntry(KxConnector* connector, bool arrivalValid, int64_t arrivalTime) {
    // Counted before the pool's state is looked at: a shutdown waits for
    // the count to fall before it frees the set's entries.
    outsideArmers_.fetch_add(1);
    struct Leave {
        std::atomic<int32_t>& count;
        ~Leave() { count.fetch_sub(1); }
    } leave{outsideArmers_};
    if (shuttingDown_ || stopped_ || pollFd_ < 0) return -1;
    setNewConnectionTimeouts(connector, 0);
    if (!admitWaiting()) return -1;
    PersistentEntry* e = newWaitingEntry(connector, 0, arrivalValid, arrivalTime, -1);
    if (armAnew(e) == Armed::Yes) return 0;
    forgetWaitingEntry(e);
    return -1;
}

KxWorker::Armed KxWorker::armAnew(PersistentEntry* e) {
    // Registered anew, the socket reports at once what is there already,
    // to a worker that serves it: the caller reads nothing itself (it may
    // be off the serving threads, with no worker place), and arms the entry
    // again when such an event found it being armed.
    for (;;) {
        e->connector->pollTag = nullptr;
        const Armed armed = arm(e, false);
        if (armed != Armed::Missed) return armed;
    }
}

void KxWorker::setNewConnectionTimeouts(KxConnector* conn, int32_t requests) {
    const int32_t busy = threadSet_->active.load(std::memory_order_relaxed) + 1;
    const kx_conn_timeouts_t t =
        kx_compute_timeouts(kx_timeout_settings_from_config(), requests + 1, busy, threadSet_->count);
    conn->firstReadTimeout = {t.firstRead, 0};
    conn->readWriteTimeout = {t.readWrite, 0};
    conn->keepAliveTimeout = {t.keepAlive, 0};
}

// The worker's look at a new connection: when its head isn't all there,
// the connection waits in the set with the time-outs this request would get.
int KxWorker::gatherHead(workentry_s* entry, PersistentEntry* via) {
    KxConnector* conn = entry->connector;
    // Only the request road reads a request head; other entry functions
    // (internal requests, tests) read what they like.
    if (via != nullptr || conn == nullptr || !conn->canPeekRequest() || entry->entry_fn == nullptr ||
        entry->entry_fn != kx_connection_entry() || entry->requests != 0) {
        return 0;
    }
    setNewConnectionTimeouts(conn, entry->requests);
    switch (addGatheringEntry(conn, entry)) {
        case 0: return 1;
        case -2: return -1;
        default: return 0;
    }
}

bool KxWorker::admitWaiting() {
    // Each round either counts this connection or closes one that waits;
    // when other newcomers took the room made in a few rounds, this one is
    // left out.
    for (int round = 0; round < 8; ++round) {
        int32_t now = waitingCount_.load();
        while (now < waitingLimit_) {
            if (waitingCount_.compare_exchange_weak(now, now + 1)) return true;
        }
        if (!evictOldestWaiting()) break;
    }
    if (statsEnabled_.load(std::memory_order_relaxed)) droppedTooBusy_.fetch_add(1, std::memory_order_relaxed);
    return false;
}

bool KxWorker::evictOldestWaiting() {
    for (;;) {
        PersistentEntry* victim = nullptr;
        bool unread = false;
        {
            std::lock_guard<std::mutex> hold(waitingMutex_);
            // The oldest that nobody is looking at right now: one a worker
            // owns is about to be read, one being armed is its owner's.
            for (PersistentEntry* e = waitingHead_; e != nullptr && victim == nullptr; e = e->listNext) {
                const uint64_t w = e->word.load();
                if (PersistentEntry::stateOf(w) == PersistentEntry::Armed && e->move(w, PersistentEntry::Owned)) victim = e;
            }
            // Nobody has read a byte of it, and bytes wait (a listener
            // handed it over unlooked at, or its event is still on its
            // way): its whole head may be there. A worker looks at it, and
            // it comes back to its place on the list if the head is not.
            if (victim != nullptr && victim->seen == 0 && victim->connector->headBytes().empty() &&
                victim->connector->requestBytesWaiting()) {
                unread = true;
                unlinkWaiting(victim);
            }
        }
        if (victim == nullptr) return false;
        if (unread) {
            if (armAnew(victim) == Armed::Failed) closeEntry(victim, 0);
            continue;
        }
        if (statsEnabled_.load(std::memory_order_relaxed)) droppedTooBusy_.fetch_add(1, std::memory_order_relaxed);
        closeEntry(victim, KX_CONN_FAILED);
        return true;
    }
}

void KxWorker::listWaiting(PersistentEntry* e, bool fromOldest) {
    std::lock_guard<std::mutex> hold(waitingMutex_);
    if (e->listed) return;
    const uint64_t order = e->connector->acceptOrder;
    // `before`: the last listed entry accepted earlier than this one.
    PersistentEntry* before = nullptr;
    if (fromOldest) {
        for (PersistentEntry* p = waitingHead_; p != nullptr && p->connector->acceptOrder < order; p = p->listNext) {
            before = p;
        }
    } else {
        before = waitingTail_;
        while (before != nullptr && before->connector->acceptOrder > order) before = before->listPrev;
    }
    e->listed = true;
    e->listPrev = before;
    e->listNext = before != nullptr ? before->listNext : waitingHead_;
    if (e->listNext != nullptr) e->listNext->listPrev = e; else waitingTail_ = e;
    if (before != nullptr) before->listNext = e; else waitingHead_ = e;
}

void KxWorker::unlistWaiting(PersistentEntry* e) {
    std::lock_guard<std::mutex> hold(waitingMutex_);
    unlinkWaiting(e);
}

void KxWorker::unlinkWaiting(PersistentEntry* e) {
    if (!e->listed) return;
    if (e->listPrev != nullptr) e->listPrev->listNext = e->listNext; else waitingHead_ = e->listNext;
    if (e->listNext != nullptr) e->listNext->listPrev = e->listPrev; else waitingTail_ = e->listPrev;
    e->listNext = e->listPrev = nullptr;
    e->listed = false;
}

void KxWorker::leaveSet(PersistentEntry* e) {
    if (e->firstHead) {
        if (e->listed) unlistWaiting(e);
        e->firstHead = false;
        waitingCount_.fetch_sub(1, std::memory_order_relaxed);
    } else {
        parkedCount_.fetch_sub(1, std::memory_order_relaxed);
    }
}

// ---- a connection of the set is readable --------------------------------------

workentry_s* KxWorker::onReady(PersistentEntry* e, uint32_t events, bool foreign, workentry_s* reuse) {
    workqueue_s* q = queue_;
    const int64_t now = now_ms();
    // A free entry taken now, given back when the head turns out incomplete.
    workentry_s* w = reuse;
    if (w != nullptr) {
        fillEntry(w, e->connector, e->requests, kx_connection_entry(), false, 0);
    } else {
        pthread_mutex_lock(&q->mutex);
        w = takeFreeEntry(e->connector, e->requests, kx_connection_entry(), false, 0);
        pthread_mutex_unlock(&q->mutex);
    }

    KxConnector* c = e->connector;
    auto giveBack = [&]() {
        if (w == nullptr) return;
        pthread_mutex_lock(&q->mutex);
        releaseEntry(w);
        pthread_mutex_unlock(&q->mutex);
        w = nullptr;
    };
    auto drop = [&](uint32_t flags) {
        giveBack();
        closeEntry(e, flags);
        return nullptr;
    };
    // An error or hang-up is believed only from the socket itself: a late
    // event of another connection that reported to this entry before it
    // was reused must not close this one.
    if ((events & (EPOLLERR | EPOLLHUP)) != 0 && peer_has_stopped(c->socket())) return drop(0);
    // An idle connection past its keep-alive time-out is closed even when
    // data has arrived.
    if (e->phase == PersistentEntry::Parked && now >= e->deadline.load(std::memory_order_relaxed)) return drop(0);
    if (stopped_) return drop(0);

    // The end came with this event, or with one another worker left to
    // this entry's owner: the request served now may be answered and its
    // connection parked again with no further event to come for that end.
    const bool endLeft = e->endNoticed.load(std::memory_order_relaxed) && e->endNoticed.exchange(false);
    if ((events & EPOLLRDHUP) != 0 || endLeft) c->peerEndReported = true;
    if (c->canPeekRequest()) {
        KxHeadBytes& head = c->headBytes();
        const ssize_t n = c->fillHead(head_scratch(), kPeekWindow);
        c->socketMayHoldMore = head.mayHoldMore();
        if (n == 0 && head.empty()) return drop(0);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return drop(KX_CONN_FAILED);
            if (head.empty()) {
                // Nothing there, no end either: the report was another's.
                c->peerEndReported = false;
                giveBack();
                pendingMissed_ = rearm(e);
                return nullptr;
            }
        }
        const size_t got = head.size();
        // A client that has stopped sending gets what it sent read by a
        // worker, which answers or closes as for any short request.
        const bool stopped = n == 0;
        if (!kx_request_ready(head.data(), got, kPeekWindow) && !stopped && (events & EPOLLRDHUP) == 0 &&
            !peer_has_stopped(c->socket())) {
            // Part of a head (or of a short body): wait for the rest.
            giveBack();
            head.keep();
            e->phase = PersistentEntry::Gathering;
            // Handed to a worker for the bytes it had waiting, and its head
            // still not whole: back to its place among the waiting ones.
            if (e->firstHead && !e->listed) listWaiting(e, true);
            if (e->headDeadline == 0) e->headDeadline = head_deadline(now);
            if (got > e->seen || e->seen == 0) {
                e->seen = static_cast<uint32_t>(got);
                e->deadline.store(sooner(now + to_ms(c->readWriteTimeout),
                                         gathering_deadline(head.data(), got, now, e->bodyStart, e->headDeadline)),
                                  std::memory_order_relaxed);
            }
            pendingMissed_ = rearm(e);
            return nullptr;
        }
    }

    // The request is there: this thread serves it, on a free entry.
    if (w == nullptr) {
        pthread_mutex_lock(&q->mutex);
        w = takeFreeEntry(c, e->requests, kx_connection_entry(), false, 0);
        if (w == nullptr) {
            if (stopped_ || q->quit) {
                pthread_mutex_unlock(&q->mutex);
                return drop(0);
            }
            // No free entry: the request waits for one, up to its read
            // time-out, instead of being dropped; another worker may serve it.
            c->headBytes().keep();
            int64_t limit = to_ms(c->readWriteTimeout);
            if (to_ms(c->firstReadTimeout) > limit) limit = to_ms(c->firstReadTimeout);
            e->phase = PersistentEntry::Pending;
            e->deadline.store(now + (limit > 0 ? limit : 1000), std::memory_order_relaxed);
            e->set(PersistentEntry::Waiting, true);
            publish(e);
            e->prev = pendingTail_;
            e->next = nullptr;
            if (pendingTail_ != nullptr) pendingTail_->next = e; else pendingHead_ = e;
            pendingTail_ = e;
            pendingCount_.fetch_add(1, std::memory_order_relaxed);
            // An entry freed between the two looks would find nobody waiting.
            promotePending();
            const bool queued = q->head != nullptr;
            pthread_mutex_unlock(&q->mutex);
            if (queued) wakeWorker();
            return nullptr;
        }
        pthread_mutex_unlock(&q->mutex);
    }
    if (e->firstHead) {
        // A new connection, offered already when it was accepted.
        w->arrival_valid = e->arrivalValid;
        w->arrival_time = e->arrivalTime;
        leaveSet(e);
    } else {
        // A parked connection comes back to the pool, counted as offered.
        parkedCount_.fetch_sub(1, std::memory_order_relaxed);
        if (statsEnabled_.load(std::memory_order_relaxed)) totalRequests_.fetch_add(1, std::memory_order_relaxed);
        (foreign ? handedOver_ : servedInPlace_).fetch_add(1, std::memory_order_relaxed);
        set_timing_point(0);
        int64_t arrival = 0;
        w->arrival_valid = KxArm::getWebRequestArrivalTime(&arrival) != 0;
        w->arrival_time = w->arrival_valid ? arrival : 0;
    }
    w->head_ready = true;
    w->enqueue_ms = kx_stats_get_time();
    return w;
}

// ---- the timer thread -------------------------------------------------------

void* KxPersistentPoolThread(void* pool) {
    static_cast<KxWorker*>(pool)->waitOnConnections();
    return nullptr;
}

void KxWorker::waitOnConnections() {
    struct Record {
        int64_t deadline;
        PersistentEntry* entry;
        uint64_t ticket;
    };
    KxDeadlineHeap<Record> heap;
    while (!shuttingDown_) {
        // The deadlines set since the last look.
        PersistentEntry* taken = inbox_.exchange(nullptr, std::memory_order_acquire);
        while (taken != nullptr) {
            PersistentEntry* next = taken->inboxNext;
            taken->inboxNext = nullptr;
            taken->inInbox.store(false);
            heap.push(Record{taken->deadline.load(), taken, PersistentEntry::ticketOf(taken->word.load())});
            taken = next;
        }
        // A record of an earlier arming is skipped below when it comes up;
        // tickets only grow, so it never becomes current again. Entries
        // live as long as the pool.
        heap.sweep([](const Record& r) { return PersistentEntry::ticketOf(r.entry->word.load()) != r.ticket; });
        int64_t now = now_ms();
        while (!heap.empty() && heap.top().deadline <= now) {
            Record r = heap.top();
            heap.pop();
            PersistentEntry* e = r.entry;
            const uint64_t w = e->word.load();
            if (PersistentEntry::ticketOf(w) != r.ticket) continue;  // armed again since
            const uint8_t s = PersistentEntry::stateOf(w);
            if (s == PersistentEntry::Arming || s == PersistentEntry::Missed) {
                // Its owner is about to arm it: looked at again shortly.
                heap.push(Record{now + 1, e, r.ticket});
                break;
            }
            if (s != PersistentEntry::Armed && s != PersistentEntry::Waiting) continue;
            // The record's deadline and ticket were read one after the
            // other: a park between the two reads pairs the new ticket with
            // the deadline the entry had before it (or none). The entry's
            // own deadline decides.
            if (const int64_t due = e->deadline.load(); due > now) {
                heap.push(Record{due, e, r.ticket});
                continue;
            }
            if (!e->move(w, PersistentEntry::Closing)) continue;
            if (s == PersistentEntry::Waiting) {
                pthread_mutex_lock(&queue_->mutex);
                unlinkPending(e);
                pthread_mutex_unlock(&queue_->mutex);
            }
            uint32_t flags = 0;
            // A head that stopped coming is a failed read: after some bytes
            // the close is abortive when intra-connection time-outs are on.
            if (e->phase == PersistentEntry::Gathering) flags = e->seen > 0 ? KX_CONN_FAILED | KX_CONN_RESET : KX_CONN_FAILED;
            closeEntry(e, flags);
        }
        // What the slow writers' clients took this second, and the count
        // lines of messages written once (a thread that wakes every second
        // anyway writes them).
        lookAtWriters();
        kvw_repeated_notices_report();
        now = now_ms();
        int64_t next = now + kMaxSleepMs;
        if (!heap.empty() && heap.top().deadline < next) next = heap.top().deadline;
        timerWakeAt_.store(next);
        // A deadline set after the list was taken and sooner than `next`
        // wakes the thread (the owner compares with timerWakeAt_).
        pollfd p{timerFd_, POLLIN, 0};
        const int64_t sleep = next > now ? next - now : 0;
        if (::poll(&p, 1, static_cast<int>(sleep)) > 0) {
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(timerFd_, &count, sizeof count);
        }
    }
}
