// A worker pool: a fixed array of work entries (so the connections inside
// the pool, queued or being served, are bounded), worker threads that take
// them in arrival order and run the entry function on their request handle,
// and one thread that watches kept-alive connections parked between
// requests and queues each again when its client sends the next request.
//
// Threads end cooperatively: shutdown raises a quit flag and wakes every
// wait; a worker busy with a request has its client socket shut down so its
// read returns. Producers waiting for a free entry are woken and refused
// once the pool is stopped, and the queue's lock and conditions live as long
// as the pool object, so shutdown never frees something a producer waits on.
#ifndef KX_HTTP_SERVER_KXWORKER_H
#define KX_HTTP_SERVER_KXWORKER_H

#include <poll.h>
#include <pthread.h>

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
};

struct workqueue_s {
    pthread_cond_t work_cond;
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
    int32_t active;
    pthread_t* tids;
    int* serving;  // per thread: the client socket being served, or -1
};

class KxWorker : public ZObject_7_0_0 {
public:
    struct PersistentEntry {
        KxConnector* connector = nullptr;
        int32_t requests = 0;
        int32_t pollIndex = -1;
        int64_t parkedAt = 0;
        PersistentEntry* next = nullptr;

        ~PersistentEntry();  // closes the connection when one is set
        void clear();        // forgets the connection without closing it
        static void deleteList(PersistentEntry* head);
    };

    // The parked-connection thread's poll set; slot 0 is the wake socket.
    class PollSet {
    public:
        PollSet() = default;
        PollSet(const PollSet&) = delete;
        PollSet& operator=(const PollSet&) = delete;
        ~PollSet();
        void setEntry(int fd, PersistentEntry* entry);
        void clearEntry(int32_t index);
        pollfd* fds = nullptr;
        uint64_t count = 0;
        int32_t capacity = 0;
        PersistentEntry** entries = nullptr;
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
    void closeQueued();
    void runEntry(h_s_t* h, workentry_s* entry, int32_t index);
    void setServing(int32_t index, int fd);

    std::atomic<bool> stopped_{true};
    std::atomic<bool> shuttingDown_{false};
    int32_t numThreads_;
    workqueue_s* queue_ = nullptr;
    workthreads_s* threadSet_ = nullptr;
    int32_t wakeThreshold_ = 1;
    std::string name_;
    int32_t maxQueueEntries_;
    int32_t maxQueueTime_;
    int32_t parkedCount_ = 0;
    PersistentEntry* parkedHead_ = nullptr;
    pthread_mutex_t parkedMutex_;
    int wakeFds_[2] = {-1, -1};
    pthread_t pollThread_{};
    bool pollThreadRunning_ = false;

    static bool useSelect_;
};

// Process-wide figures of all pools.
extern std::atomic<int32_t> kxTotalThreads;
extern int32_t kxTotalActiveThreads;  // under kxTotalMutex
extern pthread_mutex_t kxTotalMutex;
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
