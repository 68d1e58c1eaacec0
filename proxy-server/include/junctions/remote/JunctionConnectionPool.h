// Idle persistent connections to one back-end server, kept so that later
// requests to the same server can reuse them instead of connecting again.
// The pool is reference counted: the server holds one reference and every
// response still being read through a pooled connection holds another, so a
// pool outlives a server that is rebuilt while responses stream.
//
// The idle connections are kept in shards, each with a lock of its own;
// a thread returns connections to its own shard and takes from it first,
// then from the others, so workers do not all wait on one lock for every
// request. The oldest connection of a shard goes first; the maximum holds
// for the pool as a whole.
#ifndef JUNCTIONS_REMOTE_JUNCTIONCONNECTIONPOOL_H
#define JUNCTIONS_REMOTE_JUNCTIONCONNECTIONPOOL_H

#include <atomic>
#include <cstdint>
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
    int32_t maximum() const;
    int32_t idleTimeout() const;
    const std::string& name() const { return name_; }

  private:
    ~JunctionConnectionPool();

    static constexpr int kShards = 8;
    struct alignas(64) Shard {
        std::mutex mutex;
        KXQueue queue;
    };
    // The calling thread's own shard.
    static int homeShard();
    // Takes a place below the maximum for one more idle connection.
    bool reserveIdle();

    std::mutex nameMutex_;  // initialize against itself
    std::string name_;
    std::atomic<int32_t> references_{0};
    std::atomic<int32_t> maximum_;
    std::atomic<int32_t> idleTimeout_;
    std::atomic<int32_t> idle_{0};
    Shard shards_[kShards];
};

#endif
