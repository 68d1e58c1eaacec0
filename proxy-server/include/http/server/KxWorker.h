// A worker pool: a fixed array of work entries (so the connections inside
// the pool, queued or being served, are bounded), worker threads that take
// them in arrival order and run the entry function on their request handle,
// and one readiness thread per pool that watches, in one epoll set, the
// kept-alive connections parked between requests and the clients whose
// request head is still on its way; it queues a connection again once its
// client has sent a whole request head, so that no worker waits on a slow
// or idle client.
//
// Threads end cooperatively: shutdown raises a quit flag and wakes every
// wait; a worker busy with a request has its client socket shut down so its
// read returns. Producers waiting for a free entry are woken and refused
// once the pool is stopped, and the queue's lock and conditions live as long
// as the pool object, so shutdown never frees something a producer waits on.
#ifndef KX_HTTP_SERVER_KXWORKER_H
#define KX_HTTP_SERVER_KXWORKER_H

#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "zfc/ZObject.h"

class KxConnector;
struct h_s_t;

using KxEntryFn = void (*)(h_s_t*);

// Descriptor ceiling and floor set by the server manager before pools start.
extern int g_min_fd;
extern int g_max_fd;

struct workentry_s {
    workentry_s* prev;   // toward older queued entries; on the free list the next free one
    workentry_s* next;   // toward newer queued entries
    int32_t requests;    // requests already served on the connection
    KxConnector* connector;
    int64_t arrival_time;
    bool arrival_valid;
    int64_t enqueue_ms;  // statistics clock when queued
    KxEntryFn entry_fn;
    bool head_ready;     // the client's request head has arrived (gathered by the readiness thread)
};

// A worker with nothing to do waits on its own semaphore; a producer that
// queues work while one waits hands the entry to it directly, so the worker
// wakes with its entry instead of competing for the queue lock.
struct kx_idle_worker {
    sem_t wake;
    workentry_s* handed;   // the entry given to the worker (null: woken to quit)
    kx_idle_worker* next;  // toward workers idle for longer
};

struct workqueue_s {
    kx_idle_worker* idle;  // waiting workers, the most recently idle first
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
    std::atomic<int>* serving;  // per thread: the client socket being served, or -1
    kx_idle_worker* idleSlots;  // per thread: its place among the idle workers
};

class KxWorker : public ZObject_7_0_0 {
public:
    // A connection in the readiness thread's care: parked between two
    // requests, gathering its request head, or waiting for a free entry.
    struct PersistentEntry {
        enum State : uint8_t { Parked, Gathering, Pending };
        KxConnector* connector = nullptr;
        int32_t requests = 0;
        int32_t pollIndex = -1;  // slot in the deadline heap, -1 when none
        int64_t parkedAt = 0;    // monotonic milliseconds when parked
        PersistentEntry* next = nullptr;
        PersistentEntry* prev = nullptr;  // pending list only
        workentry_s* entry = nullptr;     // a new connection's work entry, held while its head arrives
        int64_t deadline = 0;             // monotonic milliseconds: closed when reached
        int64_t headDeadline = 0;         // whole head due by then (0: not started)
        uint32_t seen = 0;                // head bytes seen so far
        int64_t bodyStart = 0;            // the head was whole then and its body on its way (0: not yet)
        State state = Parked;
        std::atomic<bool> adopted{false};  // taken by the readiness thread

        ~PersistentEntry();  // closes the connection when one is set
        void clear();        // forgets the connection without closing it
        static void deleteList(PersistentEntry* head);
    };

    KxWorker(const char* name, int32_t threads, int32_t maxQueueEntries, int32_t maxQueueTime);
    ~KxWorker() override;

    void start();
    void stop();
    void shutdown();

    // 0: queued (the pool owns the connector); -1: refused (the caller keeps it).
    int addEntry(KxConnector* connector, int32_t requests, KxEntryFn entryFn, int force);
    // 0: parked (the pool owns the connector); -1: refused.
    int addPersistentEntry(KxConnector* connector, int32_t requests);
    // Hands a new connection whose request head has not fully arrived to
    // the readiness thread together with its work entry; the entry is
    // queued again once the head is in. 0: taken; -1: refused.
    int addGatheringEntry(KxConnector* connector, workentry_s* entry);
    void waitOnConnections();
    static void setUseSelect(bool flag) { useSelect_ = flag; }

    int32_t getNumActiveWorkers();
    void work(int32_t index);

    const std::string& name() const { return name_; }
    int32_t numThreads() const { return numThreads_; }
    int32_t numEntries() const { return queue_ != nullptr ? queue_->num_entries : 0; }
    int32_t wakeThreshold() const { return wakeThreshold_; }
    int32_t parkedCount();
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

private:
    class Readiness;
    void startReadiness();
    void stopReadiness();
    void closeQueued();
    // True when the connection went to the readiness thread with its entry.
    bool runEntry(h_s_t* h, workentry_s* entry, int32_t index);
    bool gatherHead(workentry_s* entry);
    void setServing(int32_t index, int fd);
    workentry_s* takeFreeEntry(KxConnector* connector, int32_t requests, KxEntryFn entryFn,
                               bool arrivalValid, int64_t arrival);
    void appendQueued(workentry_s* e);
    // Under the queue mutex: the oldest queued entry taken off the queue.
    workentry_s* takeQueued();
    // Under the queue mutex, after an entry was queued: the most recently
    // idle worker, handed the oldest entry, or null when none waits. The
    // caller posts its semaphore once it has unlocked.
    kx_idle_worker* handToIdle();
    bool releaseEntry(workentry_s* e);
    void wakeReadiness();
    // Queues a parked connection whose client has sent its request without
    // counting it again; false when no entry is free.
    bool queueAgain(KxConnector* connector, int32_t requests);
    // Queues a gathered new connection on the entry it holds.
    bool requeue(workentry_s* e);
    bool arm(PersistentEntry* e, uint32_t events);
    // Arms the entry's socket, then makes the entry visible to the
    // readiness thread; false (nothing handed over) when it can't be armed.
    bool handOver(PersistentEntry* e, uint32_t events);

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
    // Handed over and armed, not yet taken by the readiness thread: a
    // lock-free stack (parkers push, the thread takes it whole).
    std::atomic<PersistentEntry*> parkedHead_{nullptr};
    int pollFd_ = -1;   // the epoll set of parked and gathering connections
    int wakeFd_ = -1;   // eventfd: shutdown, or a free entry for a waiting connection
    std::atomic<bool> slotWanted_{false};
    pthread_t pollThread_{};
    bool pollThreadRunning_ = false;

    static bool useSelect_;
};

// Process-wide figures of all pools.
extern std::atomic<int32_t> kxTotalThreads;
extern std::atomic<int32_t> kxTotalActiveThreads;
extern int32_t kxTotalFdsUsed;
// The current request handle of a worker thread.
extern pthread_key_t h_key;

extern "C" {
void* KxWorkerThread(void* arg);
void* KxPersistentPoolThread(void* pool);
int entry_cleanup(h_s_t* handle, workentry_s* entry);
int clientid_cleanup(h_s_t* handle);
void unauth_cred_cleanup(void* credential);
}

#endif
