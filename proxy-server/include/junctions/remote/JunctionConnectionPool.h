// Idle persistent connections to one back-end server, kept so that later
// requests to the same server can reuse them instead of connecting again.
// The pool is reference counted: the server holds one reference and every
// response still being read through a pooled connection holds another, so a
// pool outlives a server that is rebuilt while responses stream.
//
// Each serving thread keeps its own idle connections (threads off the
// serving loops share one more set), each set with a lock of its own: a
// request returns its connection to its thread's set and takes from it,
// so the connection stays registered with that thread's loop and no lock
// is shared between threads. A thread takes another thread's idle
// connection only when it has none and the server's connections, those in
// use and the idle ones together, are past the maximum, so that opening
// one more would only end in closing one (a connection being opened
// counts as one in use), or when no request uses a connection of the
// server at all (the one idle elsewhere would sit unused). The oldest
// connection of a set goes first; the maximum holds for the sum of the
// sets. Otherwise, below the maximum, a thread opens a connection of its
// own rather than take another's, however many sit idle elsewhere: opened
// once, it is kept, while taking another thread's moves a socket between
// the threads' loops (two epoll_ctl calls) and leaves that thread short in
// turn, for as long as the load lasts.
#ifndef JUNCTIONS_REMOTE_JUNCTIONCONNECTIONPOOL_H
#define JUNCTIONS_REMOTE_JUNCTIONCONNECTIONPOOL_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "dvweb/KXQueue.h"

class DuplexByteStream;
class HTTPRequest;
class JunctionConfig;

class JunctionConnectionPool {
  public:
    // One idle connection; deleting the entry closes and deletes its stream.
    class Entry : public KXQueue::Entry {
      public:
        explicit Entry(DuplexByteStream* stream) : stream_(stream) {}
        ~Entry() override;
        DuplexByteStream* stream() const { return stream_; }
        // Hands the stream to the caller; the entry then closes nothing.
        DuplexByteStream* release();
        int64_t pooledAt() const { return pooledAt_; }

      private:
        friend class JunctionConnectionPool;
        DuplexByteStream* stream_;
        int64_t pooledAt_ = 0;
    };

    // Keeps a pool alive; the last reference to go deletes the pool.
    class Reference {
      public:
        explicit Reference(JunctionConnectionPool* pool);
        Reference(const Reference& other) : Reference(other.pool_) {}
        Reference& operator=(const Reference&) = delete;
        ~Reference();
        JunctionConnectionPool* operator->() const { return pool_; }
        JunctionConnectionPool* get() const { return pool_; }

      private:
        JunctionConnectionPool* pool_;
    };

    // Counts a request as using a connection of the pool's server, from
    // when it has one (retrieved or new) until it is done with it.
    class Asking {
      public:
        explicit Asking(JunctionConnectionPool* pool) : pool_(pool) {
            pool_->asking_.fetch_add(1, std::memory_order_relaxed);
        }
        // Takes the count over from `from` (the request's own, counting the
        // same connection) when it counts for this pool, so that the
        // connection is counted once while both live; counts anew otherwise.
        Asking(JunctionConnectionPool* pool, Asking* from) : pool_(pool) {
            if (from != nullptr && from->pool_ == pool) from->pool_ = nullptr;
            else pool_->asking_.fetch_add(1, std::memory_order_relaxed);
        }
        Asking(const Asking&) = delete;
        Asking& operator=(const Asking&) = delete;
        ~Asking() {
            if (pool_ != nullptr) pool_->asking_.fetch_sub(1, std::memory_order_relaxed);
        }

      private:
        JunctionConnectionPool* pool_;
    };

    // The seconds clock pooled times are taken from; tests replace it.
    using Clock = int64_t (*)();
    static void setClock(Clock clock);

    // Starts with the server-wide limits; initialize applies the junction's.
    JunctionConnectionPool();
    JunctionConnectionPool(const JunctionConnectionPool&) = delete;
    JunctionConnectionPool& operator=(const JunctionConnectionPool&) = delete;

    // Name (the junction point, first in trace lines), maximum and idle
    // time-out from the junction's settings; unset ones keep the defaults.
    void initialize(const char* point, const JunctionConfig& config);
    void setLimits(int32_t maximum, int32_t idleTimeoutSeconds);

    // The oldest connection that has not been idle for the time-out, or
    // NULL. Expired ones met on the way are closed, and so are those the
    // back end closed while they sat idle. With pooling off the request is
    // marked "connection: close" so the back end does not keep a
    // connection nobody will reuse.
    Entry* retrieveConnection(HTTPRequest* request);
    // Pools the connection, or closes it when pooling is off or the pool is
    // full. Always 0: the entry belongs to the pool either way.
    unsigned long addConnection(Entry* entry);
    // Closes every idle connection.
    void clear();

    uint32_t idleCount() const;
    // Connections taken from another thread's idle set (each moves the
    // socket from that thread's loop to the taker's).
    uint64_t takenFromOthers() const { return takenFromOthers_.load(std::memory_order_relaxed); }
    int32_t maximum() const;
    int32_t idleTimeout() const;
    const std::string& name() const { return name_; }

  private:
    ~JunctionConnectionPool();

    struct alignas(64) Shard {
        std::mutex mutex;
        KXQueue queue;
        std::atomic<int32_t> idle{0};  // what the queue holds, read without the lock
    };
    // The calling thread's own set: its serving loop's, or the last one.
    int homeShard() const;
    // The oldest entry of a set, or NULL.
    Entry* takeFrom(Shard& shard);
    // Takes a place below the maximum for one more idle connection.
    bool reserveIdle();

    std::mutex nameMutex_;  // initialize against itself
    std::string name_;
    std::atomic<int32_t> references_{0};
    std::atomic<int32_t> maximum_;
    std::atomic<int32_t> idleTimeout_;
    std::atomic<int32_t> idle_{0};
    std::atomic<uint64_t> takenFromOthers_{0};
    std::atomic<int32_t> asking_{0};  // requests holding an Asking: using a connection
    const int shardCount_;  // one per serving thread, and one for the rest
    std::unique_ptr<Shard[]> shards_;
};

#endif
