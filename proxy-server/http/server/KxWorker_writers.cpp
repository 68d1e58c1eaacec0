// Requests that write their answers to slow clients without a worker place.
//
// A client that asks for a large answer and does not read it would keep its
// request's place as long as it likes: a few thousand such clients take
// every place, and new clients wait for one. A request whose answer is all
// it has left to write (its back end's answer kept, or read only as the
// client takes it) gives its place back as soon as the client makes it
// wait, and goes on without one, parked on its serving thread's loop like
// any other wait. The place goes where it is waited for: to a connection of
// some thread that found none free, or to queued work.
//
// Such writers are bounded, as the connections waiting for a head are: when
// as many write as may, the one whose client took the fewest bytes in the
// last second (the timer thread looks once a second at the bytes each
// writer's client has acknowledged, which the kernel counts: what a request
// sent may sit in the socket's buffer for long) is closed to make room, so
// that clients that read slowly on purpose give way to those that read.
// Its socket is shut down while it is listed, and only its coroutine closes
// it, after unlisting it: the wait of that coroutine ends, its write fails,
// and the request ends as for a client that left.
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>

#include "http/server/KxConnector.h"
#include "http/server/KxWorker.h"
#include "kv/fiber/serving_loop.h"

namespace {

int64_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The bytes the client of the socket has acknowledged so far.
uint64_t bytes_taken(int fd) {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return 0;
    return info.tcpi_bytes_acked;
}

}  // namespace

int32_t KxWorker::laneCap(const Lane& lane) const { return numThreads_ + lane.writers; }

int32_t KxWorker::takeSlot(Lane& lane, int32_t index) {
    if (!lane.freeSlots.empty()) {
        const int32_t slot = lane.freeSlots.back();
        lane.freeSlots.pop_back();
        return slot;
    }
    return index * slotsPerLane_ + lane.slotsMade++;
}

int32_t KxWorker::writerCount() {
    std::lock_guard<std::mutex> hold(writersMutex_);
    return writers_;
}

void KxWorker::writeWithoutPlace(KxWorkerSeat& seat, Writer& w) {
    if (!fibers_ || seat.writing || !seat.place || w.connector == nullptr || laneCount_ == 0 ||
        kv::fiber::this_loop() == nullptr) {
        return;
    }
    {
        std::lock_guard<std::mutex> hold(writersMutex_);
        if (!admitWriter(w)) return;
    }
    seat.place = false;
    seat.writing = true;
    seat.leftPlace = true;
    // Its work entry goes back too (a connection may be waiting for one):
    // the request goes on with a copy of its own.
    if (seat.entry != nullptr && seat.entry != &seat.own) {
        workentry_s* entry = seat.entry;
        seat.own = *entry;
        seat.entry = &seat.own;
        pthread_mutex_lock(&queue_->mutex);
        releaseEntry(entry);
        pthread_mutex_unlock(&queue_->mutex);
    }
    // No busy worker any more: the load-dependent time-outs and the
    // threads report count those that hold places.
    if (seat.busy) {
        seat.busy = false;
        threadSet_->active.fetch_sub(1, std::memory_order_relaxed);
        kxTotalActiveThreads.fetch_sub(1, std::memory_order_relaxed);
    }
    ++myLane().writers;
    handPlaceOn();
}

void KxWorker::doneWriting(KxWorkerSeat& seat, Writer& w) {
    if (!seat.writing) return;
    {
        std::lock_guard<std::mutex> hold(writersMutex_);
        if (w.listed) unlistWriter(w);
    }
    seat.writing = false;
    --myLane().writers;
}

bool KxWorker::admitWriter(Writer& w) {
    if (writerLimit_ <= 0) return false;
    if (writers_ >= writerLimit_) evictWriter();
    w.order = writerOrder_++;
    w.tickBytes = bytes_taken(w.connector->socket());
    w.lastBytes = 0;
    w.looks = 0;
    w.evicted = false;
    w.listed = true;
    w.next = nullptr;
    w.prev = writersTail_;
    if (writersTail_ != nullptr) writersTail_->next = &w; else writersHead_ = &w;
    writersTail_ = &w;
    ++writers_;
    return true;
}

void KxWorker::unlistWriter(Writer& w) {
    if (w.prev != nullptr) w.prev->next = w.next; else writersHead_ = w.next;
    if (w.next != nullptr) w.next->prev = w.prev; else writersTail_ = w.prev;
    w.prev = w.next = nullptr;
    w.listed = false;
    --writers_;
}

void KxWorker::evictWriter() {
    // The fewest bytes taken between the last two looks, among those looked
    // at twice (a writer of the last second has had no second of its own
    // yet); with none such, the oldest. The oldest of equals.
    Writer* victim = nullptr;
    for (Writer* w = writersHead_; w != nullptr; w = w->next) {
        const bool judged = w->looks > 1;
        if (victim == nullptr) {
            victim = w;
            continue;
        }
        const bool victimJudged = victim->looks > 1;
        if (judged && (!victimJudged || w->lastBytes < victim->lastBytes)) victim = w;
    }
    if (victim == nullptr) return;
    unlistWriter(*victim);
    victim->evicted = true;
    // Its coroutine's wait ends with the socket's; the descriptor stays
    // open until that coroutine, which unlists a writer before its
    // connection closes, is done with it. The close is a reset: what the
    // client did not take is dropped with the socket, not left to the
    // kernel to send to a client that does not read.
    const int fd = victim->connector->socket();
    const linger abort{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::shutdown(fd, SHUT_RDWR);
    if (statsEnabled_.load(std::memory_order_relaxed)) droppedTooBusy_.fetch_add(1, std::memory_order_relaxed);
}

void KxWorker::lookAtWriters() {
    const int64_t now = now_ms();
    if (now - writersLookedAt_ < 1000) return;
    writersLookedAt_ = now;
    // A few hundred at a time, each a system call: the serving threads that
    // list and unlist writers meanwhile wait for the lock no longer than
    // that. The list runs in the order writers came, so a look goes on
    // after the last one it saw.
    constexpr int kPerHold = 256;
    bool started = false;
    uint64_t seen = 0;
    for (;;) {
        std::lock_guard<std::mutex> hold(writersMutex_);
        Writer* w = writersHead_;
        while (started && w != nullptr && w->order <= seen) w = w->next;
        for (int n = 0; w != nullptr && n < kPerHold; w = w->next, ++n) {
            const uint64_t taken = bytes_taken(w->connector->socket());
            w->lastBytes = taken - w->tickBytes;
            w->tickBytes = taken;
            ++w->looks;
            seen = w->order;
            started = true;
        }
        if (w == nullptr) break;
    }
    writerLooks_.fetch_add(1, std::memory_order_relaxed);
}

void KxWorker::handPlaceOn() {
    const int32_t index = kv::fiber::this_loop()->index() % laneCount_;
    Lane& lane = lanes_[index];
    // The writer counts among the lane's coroutines but not against its
    // places: a worker more may serve here.
    const bool canServe = !lane.idleList.empty() || lane.workers < laneCap(lane);
    uint32_t events = 0;
    int32_t passTo = -1;
    if (canServe) {
        if (PersistentEntry* e = takeStray(&events, &passTo)) {
            handTo(lane, index, e, events);
            return;
        }
    }
    placeDone(passTo);
    if (passTo >= 0) return;
    // Queued work takes the place with a worker that is idle somewhere, or
    // one made here for it.
    if (queuedCount_.load() <= 0) return;
    if (idleWaiters_.load() > 0) {
        wakeWorker();
        return;
    }
    if (lane.workers < laneCap(lane)) makeWorker(lane, index, nullptr, 0);
}
