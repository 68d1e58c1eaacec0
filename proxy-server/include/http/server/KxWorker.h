// A worker pool: a fixed array of work entries (so the connections inside
// the pool, queued or being served, are bounded) and worker threads that
// run the entry function on their request handle.
//
// Idle workers wait on an epoll set (one per serving thread when workers
// are coroutines, see below) that holds the queue's wake-up and every
// connection that holds no worker: kept-alive ones parked
// between requests and clients whose request head is still on its way. The
// thread that learns a connection is readable looks at the bytes itself and,
// with a whole request there, serves it: no other thread carries a kept-alive
// request (a leader/follower pool where the kernel picks the next leader).
// A head still on its way goes back into the set, so a slow client never
// holds a worker, nor a work entry: the queue holds requests whose head is
// whole (and new connections not yet looked at). TLS connections too: the
// pool steps their handshake before their head. New connections from the
// listeners go through the FIFO queue as before, or into the set when no
// entry is free (a listener never waits for one without limit). As many
// new connections may wait in the set for their first head as kept-alive
// ones may be parked ([server] max-idle-persistent-connections), or as the
// pool has work entries when that is more; when that many wait, the one
// that has waited longest for its head is closed to make room, whatever it
// has sent of it (a real client's head comes within a round trip; one
// still on its way after thousands of newer connections came is a client
// that trickles or says nothing). One timer thread per pool closes the
// connections whose deadline has passed (keep-alive, head, read time-outs).
//
// Each worker is a coroutine on one of the serving threads (one per core
// unless [server] serving-threads says otherwise): the worker count is the
// number of requests in progress at once, and a worker whose request waits
// (its back end, its client, the junction's share) parks and leaves its
// thread to the others. Then each serving thread has a set of its own (a
// lane): a connection is armed in the set of the thread that parks it and
// stays there, so its readiness reaches that one thread, whose watcher
// hands it to one of the thread's idle workers, or makes one while a place
// is free. When no place is free it waits in its thread's lane (a stray);
// a worker done with its request serves its own thread's stray, and when
// the one waiting longest is another thread's, passes its place to that
// thread and wakes it, so the request still runs on the thread that owns
// the client's socket and a thread whose workers hold no place starves
// none of its clients. setUseFibers(false) runs each worker as a thread of its own,
// all waiting in one set, instead.
//
// A request whose only work left is writing its answer, to a client that
// does not take it as fast as it comes, gives its place back and goes on
// without one, parked on its thread's loop while the client reads
// (writeWithoutPlace): a client that reads slowly holds no place, so
// thousands of them leave the worker count to the others. As many may write
// so as new connections may wait for their head (as far as the descriptor
// limit has room for them too); when that many write, the one whose client
// has taken the fewest bytes lately (the pool's timer thread looks once a
// second) is closed to make room, as the longest-waiting connection is for a
// waiting one.
//
// Threads end cooperatively: shutdown raises a quit flag and wakes every
// wait; a worker busy with a request has its client socket shut down so its
// read returns. Producers waiting for a free entry are woken and refused
// once the pool is stopped, and the queue's lock and conditions live as long
// as the pool object, so shutdown never frees something a producer waits on.
#ifndef KX_HTTP_SERVER_KXWORKER_H
#define KX_HTTP_SERVER_KXWORKER_H

#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zfc/ZObject.h"

class KxConnector;
class KxWorker;
struct h_s_t;
namespace kv::fiber {
struct Parker;
}

using KxEntryFn = void (*)(h_s_t*);

// Descriptor ceiling and floor set by the server manager before pools start.
extern int g_min_fd;
extern int g_max_fd;
// The new connections the process has descriptors for while they wait for
// their first request head, beyond those of the queues (set by the server
// manager when it sets the descriptor limit; -1: not set).
extern int g_max_waiting;

struct workentry_s {
    workentry_s* prev;   // toward older queued entries; on the free list the next free one
    workentry_s* next;   // toward newer queued entries
    int32_t requests;    // requests already served on the connection
    KxConnector* connector;
    int64_t arrival_time;
    bool arrival_valid;
    int64_t enqueue_ms;  // statistics clock when queued
    KxEntryFn entry_fn;
    bool head_ready;     // the client's request head has arrived (seen in the epoll set)
};

// A worker's hold on its pool while it serves requests; the request handle
// points at it (h_s_t::worker_seat), so that a request can give its place
// back to write its answer (KxWorker::writeWithoutPlace).
struct KxWorkerSeat {
    KxWorker* pool = nullptr;
    int32_t slot = -1;
    bool place = false;    // holds one of the worker count's places
    bool writing = false;  // left it to write an answer (one of its lane's writers)
    bool leftPlace = false;  // did so during the request just served
    bool busy = false;     // its request counts among the pool's busy workers
    // The work entry of the request being served: the pool's, or `own`
    // once the request gave the pool's back with its place (the pool's
    // entries bound the requests that hold places, and those waiting).
    workentry_s* entry = nullptr;
    workentry_s own{};
};

struct workqueue_s {
    pthread_cond_t free_cond;
    pthread_mutex_t mutex;
    int32_t waiters;
    int32_t num_entries;
    int32_t num_queued;
    int32_t num_free;
    workentry_s* head;
    workentry_s* tail;
    workentry_s* free_list;
    workentry_s* entries;
    // Producers inside addEntry, and the flag that ends everything; shutdown
    // waits on free_cond until no producer is inside before freeing entries.
    int32_t producers;
    bool quit;
};

struct workthreads_s {
    pthread_mutex_t mutex;
    int32_t count;
    std::atomic<int32_t> active;
    pthread_t* tids;
    int32_t slots;              // workers that may exist (coroutines: per serving thread)
    std::atomic<int>* serving;  // per worker: the client socket being served, or -1
};


class KxWorker : public ZObject_7_0_0 {
public:
    // A connection that holds no worker: parked between two requests,
    // gathering its request head, or waiting for a free work entry. Entries
    // are kept by the pool for its whole life and reused. Whoever owns an
    // entry (a worker, or the timer closing it) won it from the set by one
    // compare-and-swap of its state; a late event finds another state and
    // is dropped. Every arming takes a new ticket, so the timer's records
    // of earlier deadlines are recognised as stale.
    struct PersistentEntry {
        enum Phase : uint8_t { Parked, Gathering, Pending };
        enum State : uint8_t {
            Free,
            Owned,    // one thread has it
            Arming,   // its owner is arming the socket
            Missed,   // an event came while it was being armed: the owner serves it
            Armed,    // in the set, under its deadline
            Waiting,  // has a request, waits for a free work entry
            Closing,  // the timer closes it
        };
        KxConnector* connector = nullptr;
        int32_t requests = 0;
        int64_t parkedAt = 0;             // monotonic milliseconds when parked
        PersistentEntry* next = nullptr;  // free list or pending list
        PersistentEntry* prev = nullptr;  // pending list only
        // A new connection waiting for its first head: counted among the
        // waiting connections, not the parked ones.
        bool firstHead = false;
        // Such a connection on the pool's list of them, in the order they
        // were accepted (under waitingMutex_): the first gives way when
        // the room is full.
        bool listed = false;
        PersistentEntry* listNext = nullptr;
        PersistentEntry* listPrev = nullptr;
        // A new connection's arrival as the listener measured it, kept for
        // the work entry it is served on once its head is whole.
        bool arrivalValid = false;
        int64_t arrivalTime = 0;
        std::atomic<int64_t> deadline{0}; // monotonic milliseconds: closed when reached
        int64_t headDeadline = 0;         // whole head due by then (0: not started)
        uint32_t seen = 0;                // head bytes seen so far
        int64_t bodyStart = 0;            // the head was whole then and its body on its way (0: not yet)
        Phase phase = Parked;
        // An event for the socket reached a worker while the entry was
        // owned (its request being served): the owner looks at the socket
        // before it arms the entry again. Kept across clear(): it belongs
        // to the connection, not to one parking of it.
        std::atomic<bool> noticed{false};
        // Such an event, or one left to the thread arming the entry, also
        // reported the end of the client's sending side: the owner takes it
        // over to the connection as it looks at the socket, since an edge
        // for that end never comes again.
        std::atomic<bool> endNoticed{false};
        // State and ticket in one word, so that a compare-and-swap of the
        // state fails once the entry was armed again.
        std::atomic<uint64_t> word{Free};
        static uint8_t stateOf(uint64_t w) { return static_cast<uint8_t>(w & 0xff); }
        static uint64_t ticketOf(uint64_t w) { return w >> 8; }
        uint8_t state() const { return stateOf(word.load()); }
        // The owner's change of state; a new ticket when arming. Returns the
        // word set: the one a later move from it must find, since another
        // thread may change the state as soon as it is stored.
        uint64_t set(uint8_t to, bool newTicket = false) {
            const uint64_t w = word.load();
            const uint64_t next = ((ticketOf(w) + (newTicket ? 1 : 0)) << 8) | to;
            word.store(next);
            return next;
        }
        // From `from` (with the ticket of `w`) to `to`; false when the word
        // is no longer `w`.
        bool move(uint64_t w, uint8_t to) { return word.compare_exchange_strong(w, (w & ~uint64_t{0xff}) | to); }
        std::atomic<bool> inInbox{false};        // on the timer's list of new deadlines
        PersistentEntry* inboxNext = nullptr;

        ~PersistentEntry();  // closes the connection when one is set
        void clear();        // forgets the connection without closing it
        static void deleteList(PersistentEntry* head);
    };

    // A request's client that takes its answer slower than it comes, while
    // the request writes without a place. The pool's timer thread looks at
    // what each client took once a second; the fields are the pool's,
    // under its lock of the writers.
    struct Writer {
        KxConnector* connector = nullptr;
        uint64_t order = 0;      // when it became a writer, among all the pool's
        uint64_t tickBytes = 0;  // the bytes its client had taken at the last look
        uint64_t lastBytes = 0;  // taken between the last two looks
        uint32_t looks = 0;      // looks since it became a writer
        bool listed = false;
        bool evicted = false;    // closed to make room for another
        Writer* prev = nullptr;
        Writer* next = nullptr;
    };

    KxWorker(const char* name, int32_t threads, int32_t maxQueueEntries, int32_t maxQueueTime);
    ~KxWorker() override;

    void start();
    void stop();
    void shutdown();

    // 0: queued, or for a new connection of the request road that found no
    // free entry and no queue time limit, waiting in the set for its head
    // (the pool owns the connector); -1: refused (the caller keeps it).
    int addEntry(KxConnector* connector, int32_t requests, KxEntryFn entryFn, int force);
    // 0: parked (the pool owns the connector); -1: refused.
    int addPersistentEntry(KxConnector* connector, int32_t requests);
    // Hands a new connection whose request head has not fully arrived to
    // the epoll set; its work entry goes back to the pool, and the worker
    // that sees the rest arrive serves it on a free one. 0: taken (the
    // entry released); -1: refused, to be served now on its entry; -2: no
    // room for one more waiting connection (the caller closes it).
    int addGatheringEntry(KxConnector* connector, workentry_s* entry);
    // Hands a new connection that found every work entry taken to the set
    // without looking at it (the caller is a listener): 0 taken; -1 no
    // room for one more waiting connection, or the pool stopped (the
    // caller closes it).
    int addWaitingEntry(KxConnector* connector, bool arrivalValid, int64_t arrivalTime);
    // The timer thread's body: closes connections whose deadline passed.
    void waitOnConnections();
    static void setUseSelect(bool flag) { useSelect_ = flag; }
    // For the pools started after the call (default: true).
    static void setUseFibers(bool flag) { useFibers_ = flag; }
    static bool useFibers() { return useFibers_; }
    bool onFibers() const { return fibers_; }

    // The request served on `seat` has only its answer left to write, to a
    // client that does not take it (`writer`, its connector set): its
    // place goes to the others (a waiting connection, queued work) and the
    // request goes on without one, among the pool's writers. Once per
    // request; nothing when the workers are threads, the seat holds no
    // place, or no writer may be listed.
    void writeWithoutPlace(KxWorkerSeat& seat, Writer& writer);
    // The answer is out, or failed: the request is no writer any more (its
    // coroutine serves the next one once it has a place again).
    void doneWriting(KxWorkerSeat& seat, Writer& writer);
    int32_t writerCount();
    int32_t writerLimit() const { return writerLimit_; }
    // For tests: the timer thread's looks at the writers so far.
    uint64_t writerLooks() const { return writerLooks_.load(std::memory_order_relaxed); }

    int32_t getNumActiveWorkers();
    // A worker's life; a coroutine may start with a connection it is
    // given (won from its thread's set, with a place to serve it).
    void work(int32_t index, PersistentEntry* first = nullptr, uint32_t firstEvents = 0);

    const std::string& name() const { return name_; }
    int32_t numThreads() const { return numThreads_; }
    int32_t numEntries() const { return queue_ != nullptr ? queue_->num_entries : 0; }
    int32_t wakeThreshold() const { return wakeThreshold_; }
    int32_t parkedCount();
    // New connections waiting in the set for their first request head.
    int32_t waitingCount() const { return waitingCount_.load(std::memory_order_relaxed); }
    bool isStopped() const { return stopped_.load(); }

    // Statistics (Part of the queue and thread reports).
    std::atomic<bool> statsEnabled_{false};
    std::atomic<uint64_t> totalRequests_{0};
    int64_t queueSize_ = 0;
    std::atomic<int64_t> maxQueued_{0};
    std::atomic<uint64_t> totalWaits_{0};
    std::atomic<uint64_t> droppedTooBusy_{0};
    std::atomic<uint64_t> droppedTooLong_{0};
    int64_t timeLimit_ = -1;
    std::atomic<int64_t> longestWait_{0};
    std::atomic<uint64_t> totalWait_{0};
    std::atomic<uint64_t> dequeues_{0};
    void resetStats();

    // For tests (not reported): kept-alive requests served by the thread
    // that saw their connection readable, and those carried to another
    // thread (only when no work entry was free when the client spoke, or
    // no worker of the thread that saw it was idle).
    uint64_t servedInPlace() const { return servedInPlace_.load(std::memory_order_relaxed); }
    uint64_t handedOver() const { return handedOver_.load(std::memory_order_relaxed); }
    // For tests: connections waiting for a place (strays).
    int32_t strayCount() const { return strayCount_.load(std::memory_order_relaxed); }

    // For tests of the arming's races: called with the connection's socket
    // by the thread that parks it, once the entry is being armed and its
    // socket is in the set, before the entry is armed (a client's bytes
    // sent from here reach a worker that finds the entry being armed);
    // null: none.
    using ArmingPause = void (*)(int socket);
    static void setArmingPause(ArmingPause fn) { armingPause_ = fn; }
    // This worker's missed event, as a plain pointer (it travels with a
    // worker coroutine).
    static void*& pendingMissedSlot() { return reinterpret_cast<void*&>(pendingMissed_); }

    // The lane a worker of lane `own` (-1: off the serving threads) takes
    // a stray from, given each lane's oldest stray (`oldest[i]`, its place
    // in the order connections became strays; `has[i]` false: none): its
    // own lane's unless that one came more than `overtake` strays after the
    // oldest of all, then the lane of the oldest. -1 when there is none.
    static int32_t strayLaneFor(const bool* has, const uint64_t* oldest, int32_t lanes, int32_t own,
                                uint64_t overtake);

private:
    struct Lane;
    struct Task {
        workentry_s* entry = nullptr;
        PersistentEntry* via = nullptr;  // the parking entry the request came through
        bool quit = false;
    };
    void startReadiness();
    void stopReadiness();
    void closeReadiness();
    void closeLanes();
    void closeQueued();
    // Releases the entry of the request just served and finds the next
    // request: a connection whose event came while this thread armed it,
    // queued work, else a connection of the epoll set.
    // A coroutine serves only while it holds one of the pool's places
    // (`place`), so that the worker count bounds the requests in progress
    // over all serving threads.
    Task nextTask(workentry_s* held, PersistentEntry* missed, bool& place);
    // A connection this thread owns is readable: the work entry to serve it
    // on, or null when it went back into the set, waits for an entry, or
    // was closed. `foreign`: the connection is another thread's (a stray).
    // `reuse`: the work entry of the request the caller just served, taken
    // for this one (or given back) instead of a free one.
    workentry_s* onReady(PersistentEntry* e, uint32_t events, bool foreign = false, workentry_s* reuse = nullptr);
    // True when the entry is no longer this worker's: the connection went
    // to the epoll set with it, or the request gave it back as it wrote its
    // answer without a place.
    bool runEntry(h_s_t* h, workentry_s* entry, int32_t index, PersistentEntry* via, PersistentEntry** missed);
    // 1: the connection waits in the set for the rest of its head (its
    // entry released); 0: to be served now; -1: to be closed (no room).
    int gatherHead(workentry_s* entry, PersistentEntry* via);
    // Counts one more new connection waiting in the set, making room by
    // closing the one that has waited longest for its head when the limit
    // is reached; false when there is no room.
    bool admitWaiting();
    // A new connection's entry in the set, owned by the caller and listed
    // among the waiting ones, for a head of which `seen` bytes have come
    // (0 or less: none).
    PersistentEntry* newWaitingEntry(KxConnector* connector, int32_t requests, bool arrivalValid, int64_t arrivalTime,
                                     ssize_t seen);
    // Such an entry that could not be armed, given back.
    void forgetWaitingEntry(PersistentEntry* e);
    // The time-outs of a connection's next request, as the pool's load
    // gives them now.
    void setNewConnectionTimeouts(KxConnector* conn, int32_t requests);
    // Closes the listed connection that has waited longest for its head
    // (one that nobody has read a byte of, with bytes waiting, is handed
    // to a worker instead and the next is taken); false when none could be.
    bool evictOldestWaiting();
    // Puts an entry the caller owns on the list in its accept order,
    // looking from the list's newest end (a newcomer) or its oldest.
    void listWaiting(PersistentEntry* e, bool fromOldest);
    void unlistWaiting(PersistentEntry* e);
    void unlinkWaiting(PersistentEntry* e);  // under waitingMutex_
    // Under writersMutex_: lists the writer, closing the one whose client
    // took the fewest bytes lately when as many are listed as may be.
    bool admitWriter(Writer& w);
    void evictWriter();
    void unlistWriter(Writer& w);
    // The timer thread's look at what the writers' clients took.
    void lookAtWriters();
    // A place this thread's coroutine gave up: to a waiting connection
    // (served here, or by the thread it waits on), else back to the free
    // ones with a worker woken or made for queued work.
    void handPlaceOn();
    // A coroutine whose request wrote without a place looks for one again:
    // false when it is to end (its thread has more coroutines than it may
    // keep), its work entry given back.
    bool afterWriting(KxWorkerSeat& seat, workentry_s*& held, PersistentEntry*& missed);
    // The coroutines a lane may have: the worker count, and its writers,
    // which hold no place.
    int32_t laneCap(const Lane& lane) const;
    // A worker slot of lane `index` for a new coroutine.
    int32_t takeSlot(Lane& lane, int32_t index);
    // An entry that leaves the set: one less parked or waiting connection.
    void leaveSet(PersistentEntry* e);
    void setServing(int32_t index, int fd);
    // A worker coroutine with nothing to do parks with the idle ones of its
    // thread until the watcher gives it a connection (one it has won from
    // the set), or work was queued or the pool quits (none given).
    PersistentEntry* waitIdle(uint32_t* events);
    // One of the worker count's places, or false when all are taken.
    bool takePlace();
    void givePlace();
    // A place passed to the lane for its waiting clients, taken.
    bool takePassed(Lane& lane);
    // Gives a place to the serving thread `to` for its oldest waiting
    // client, waking it unless one of its workers holds a place: that one
    // puts the passed place to use when it is done with its request.
    void passPlace(int32_t to);
    // A place its holder does not use: to the lane takeStray named
    // (passTo >= 0), else back to the free ones.
    void placeDone(int32_t passTo);
    // The lane of the serving thread the caller runs on.
    Lane& myLane() const;
    // The watcher of lane `index`: the places passed to it serve its
    // waiting clients.
    void servePassed(int32_t index);
    // Wakes the watcher of a lane, unless a wake-up it has not read yet is
    // on its way.
    static void wakeLane(Lane& lane);
    // A place taken and a connection won: to an idle worker of the
    // caller's thread, or a new one when none is idle.
    void handTo(Lane& lane, int32_t index, PersistentEntry* e, uint32_t events);
    // One more worker coroutine of lane `index` (the caller's thread's),
    // starting with the connection `e` (won, with a place) or with none.
    void makeWorker(Lane& lane, int32_t index, PersistentEntry* e, uint32_t events);
    // The coroutine that waits in the set of serving thread `lane`.
    void watchLane(int32_t lane);
    // A connection the watcher of `lane` won: to an idle worker of that
    // thread, else to the strays for any other thread's idle worker.
    void deliver(int32_t lane, PersistentEntry* e, uint32_t events);
    // A stray connection of the caller's own serving thread, for a worker
    // with a place and nothing else to do; null when there is none to
    // serve here. The caller's own thread's oldest comes first, so that its
    // request runs on the thread that owns its client socket, unless the
    // oldest stray of all is so much older that it would be kept waiting
    // behind the caller's thread (see strayLaneFor): then, as when the
    // caller's thread has none, that stray is left where it is and *passTo
    // names its lane, for the caller's place (-1: none was chosen).
    // Only a lane's own thread adds and takes its strays, so no lock is
    // taken: the other threads see its oldest one's order only.
    PersistentEntry* takeStray(uint32_t* events, int32_t* passTo);
    // The set a connection parked by the caller goes into: its serving
    // thread's own, or the one set of a pool of threads.
    int mySet() const;
    // The set a socket not yet in any goes into, and the count it joins.
    int newSocketSet(std::atomic<int32_t>** count);
    void startFibers();
    void joinWorkers();
    workentry_s* takeFreeEntry(KxConnector* connector, int32_t requests, KxEntryFn entryFn,
                               bool arrivalValid, int64_t arrival);
    // An entry filled for the connection (a free one just taken, or one a
    // worker keeps from its last request).
    static workentry_s* fillEntry(workentry_s* e, KxConnector* connector, int32_t requests, KxEntryFn entryFn,
                                  bool arrivalValid, int64_t arrival);
    void appendQueued(workentry_s* e);
    // Under the queue mutex: the oldest queued entry taken off the queue.
    workentry_s* takeQueued();
    void releaseEntry(workentry_s* e);
    // Wakes one worker waiting in the set for the queued work (or for a
    // stray), on a serving thread other than `except` when one is idle.
    void wakeWorker(int32_t except = -1);
    void wakeTimer();
    PersistentEntry* newParking();
    void freeParking(PersistentEntry* e);
    // Tells the timer thread the entry's new deadline.
    void publish(PersistentEntry* e);
    // A worker's claim of an entry the set reported with `events`: true
    // when it is now this thread's (an entry being armed is left to its
    // owner, with what the events said).
    bool claim(PersistentEntry* e, uint32_t events);
    enum class Armed { Yes, Failed, Missed };
    // The owner puts the entry into the set under its deadline. Missed: an
    // event came meanwhile, and the entry is still the owner's to serve.
    // `look`: a head being gathered is looked at once more after its socket
    // is registered, for what came before (not needed when the socket is
    // registered anew, which reports what is there).
    Armed arm(PersistentEntry* e, bool look = true);
    // Arms an entry the caller owns with its socket registered anew, until
    // armed or failed (not Missed: what came meanwhile is reported again).
    Armed armAnew(PersistentEntry* e);
    // Arms again; the connection is closed when that fails, and a missed
    // event is handed back for the caller to serve.
    PersistentEntry* rearm(PersistentEntry* e);
    // Closes a connection that no other thread can reach any more.
    void closeEntry(PersistentEntry* e, uint32_t flags);
    // Under the queue mutex: waiting connections move to the queue on free
    // entries.
    void promotePending();
    void unlinkPending(PersistentEntry* e);
    // Parks the connection of a request just served (reusing `via` when
    // given): 0, or -1 when refused (the caller keeps the connection). With
    // 1 the client's next request came while it was parked: *missed is the
    // entry for this thread to serve.
    int park(KxConnector* connector, int32_t requests, PersistentEntry* via, PersistentEntry** missed);

    std::atomic<bool> stopped_{true};
    std::atomic<bool> shuttingDown_{false};
    int32_t numThreads_;
    workqueue_s* queue_ = nullptr;
    workthreads_s* threadSet_ = nullptr;
    int32_t wakeThreshold_ = 1;
    std::string name_;
    int32_t maxQueueEntries_;
    int32_t maxQueueTime_;
    std::atomic<int32_t> parkedCount_{0};
    // New connections in the set (no work entry), and how many may be.
    std::atomic<int32_t> waitingCount_{0};
    int32_t waitingLimit_ = 0;
    // The waiting new connections, in the order they were accepted.
    std::mutex waitingMutex_;
    PersistentEntry* waitingHead_ = nullptr;
    PersistentEntry* waitingTail_ = nullptr;
    // The requests writing to slow clients without a place, in the order
    // they became writers, and how many may be.
    std::mutex writersMutex_;
    Writer* writersHead_ = nullptr;
    Writer* writersTail_ = nullptr;
    int32_t writers_ = 0;
    int32_t writerLimit_ = 0;
    uint64_t writerOrder_ = 0;
    int64_t writersLookedAt_ = 0;  // the timer thread's last look (monotonic ms)
    std::atomic<uint64_t> writerLooks_{0};
    // Worker slots per lane: its workers and as many writers as may be.
    int32_t slotsPerLane_ = 0;
    // New deadlines for the timer thread (a lock-free stack it takes whole).
    std::atomic<PersistentEntry*> inbox_{nullptr};
    // Below the queue mutex: the waiting connections in arrival order, the
    // free parking entries and all of them (freed with the pool).
    PersistentEntry* pendingHead_ = nullptr;
    PersistentEntry* pendingTail_ = nullptr;
    PersistentEntry* freeParking_ = nullptr;
    PersistentEntry** allParking_ = nullptr;
    size_t allParkingCount_ = 0;
    size_t allParkingCapacity_ = 0;
    std::atomic<int32_t> queuedCount_{0};   // mirror of num_queued for lock-free looks
    std::atomic<int32_t> pendingCount_{0};  // the waiting connections' count, for lock-free looks
    std::atomic<int32_t> outsideArmers_{0}; // listeners inside addWaitingEntry
    std::atomic<int32_t> idleWaiters_{0};   // workers waiting in the set
    std::atomic<int64_t> timerWakeAt_{0};   // when the timer thread wakes next
    std::atomic<uint64_t> servedInPlace_{0};
    std::atomic<uint64_t> handedOver_{0};
    static thread_local PersistentEntry* pendingMissed_;  // an event missed while this thread armed
    int pollFd_ = -1;   // the epoll set of idle workers
    int queueFd_ = -1;  // eventfd in the set (edge-triggered): work was queued
    int quitFd_ = -1;   // eventfd in the set (level-triggered): the pool quits
    int timerFd_ = -1;  // eventfd the timer thread waits on
    pthread_t pollThread_{};
    bool pollThreadRunning_ = false;

    static bool useSelect_;
    static bool useFibers_;
    // Worker and watcher coroutines not yet ended, and per serving thread
    // its lane: the set, a wake-up for queued work and strays in it, and
    // the idle workers (the list touched by that thread's coroutines only;
    // the count read by producers anywhere).
    bool fibers_ = false;
    std::mutex fibersMutex_;
    std::condition_variable fibersEnded_;
    int32_t fibersLeft_ = 0;
    struct Idle {
        kv::fiber::Parker* parker = nullptr;
        PersistentEntry* given = nullptr;
        uint32_t events = 0;
        bool woken = false;
    };
    static constexpr uint64_t kNoStray = ~uint64_t{0};
    struct Stray {
        PersistentEntry* entry;
        uint32_t events;
        uint64_t order;  // when it became a stray, among all the lanes' strays
    };
    struct Lane {
        int set = -1;
        int wakeFd = -1;
        bool quit = false;
        std::atomic<int32_t> idle{0};
        std::vector<Idle*> idleList;
        int32_t workers = 0;  // coroutines of this thread
        // Of them, those writing an answer without a place: the thread may
        // make as many more for its waiting clients.
        int32_t writers = 0;
        // Worker slots of coroutines that ended, and how many were made.
        std::vector<int32_t> freeSlots;
        int32_t slotsMade = 0;
        // Sockets registered in `set`: a connection stays with the thread
        // whose set it was first registered in, so new ones go where the
        // fewest are, or a few threads end up with most of the clients.
        std::atomic<int32_t> sockets{0};
        // Its connections that found no place free, oldest first: added
        // and taken by this thread only.
        std::deque<Stray> strays;
        // The order of the oldest of them (kNoStray: none), for the other
        // threads' choice of the lane to pass a place to.
        std::atomic<uint64_t> oldestStray{kNoStray};
        // takeStray's view of every lane's oldest stray, one entry per lane
        // (used by this thread only).
        std::unique_ptr<bool[]> strayHas;
        std::unique_ptr<uint64_t[]> strayOldest;
        // Places other threads passed to this one for its strays.
        std::atomic<int32_t> passed{0};
        // Places held by this thread's workers (or being given to one): a
        // place passed here while one is held is put to use by its holder
        // once its request is done, with no wake-up.
        std::atomic<int32_t> holding{0};
        // A wake-up is written and its watcher has not yet read it: one
        // more would wake nobody.
        std::atomic<bool> wakePending{false};
    };
    // Places free of the worker count (coroutines only): a thread with a
    // readable connection and no idle worker makes one as long as a place
    // is free, so no request waits for another thread while its own could
    // serve it.
    std::atomic<int32_t> places_{0};
    std::unique_ptr<Lane[]> lanes_;
    int32_t laneCount_ = 0;
    std::atomic<uint32_t> wakeTurn_{0};
    // Connections won by a thread with no idle worker wait in their lanes;
    // the order they became strays in, over all lanes.
    std::atomic<uint64_t> strayOrder_{0};
    std::atomic<int32_t> strayCount_{0};
    static std::atomic<ArmingPause> armingPause_;
};

// Process-wide figures of all pools.
extern std::atomic<int32_t> kxTotalThreads;
extern std::atomic<int32_t> kxTotalActiveThreads;
extern int32_t kxTotalFdsUsed;
// The request handle of the worker running on this thread (its
// coroutine's while one runs), or null. A plain per-thread pointer: it
// changes at each switch between coroutines, where a key's set-up would
// cost a library call each time.
extern constinit thread_local h_s_t* t_worker_handle;

extern "C" {
void* KxWorkerThread(void* arg);
void* KxPersistentPoolThread(void* pool);
int entry_cleanup(h_s_t* handle, workentry_s* entry);
int clientid_cleanup(h_s_t* handle);
void unauth_cred_cleanup(void* credential);
}

#endif
