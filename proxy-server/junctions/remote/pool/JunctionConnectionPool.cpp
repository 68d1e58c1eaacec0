#include "junctions/remote/JunctionConnectionPool.h"

#include <atomic>
#include <ctime>

#include "dvweb/ByteStream.h"
#include "http/http_request.h"
#include "junctions/JunctionConfig.h"
#include "kv/fiber/fiber.h"
#include "kv/fiber/serving_loop.h"
#include "kv/fiber/serving_threads.h"
#include "kv/kv_trace.h"
#include "server/config/kx_config.h"
#include "server/logging/kx_trace_setup.h"

namespace {

int64_t systemSeconds() { return static_cast<int64_t>(::time(nullptr)); }

std::atomic<JunctionConnectionPool::Clock> poolClock{&systemSeconds};

int64_t now() { return poolClock.load()(); }

// Pool decisions are traced at level 8 of the junction snoop component.
#define POOL_TRACE(...)                                                                  \
    do {                                                                                 \
        if (snoop_jct_trace_h != nullptr && snoop_jct_trace_h->level >= 8) {            \
            kv_trace(snoop_jct_trace_h, __FILE__, __LINE__, 8, __VA_ARGS__);             \
        }                                                                                \
    } while (0)

}  // namespace

JunctionConnectionPool::Entry::~Entry() {
    if (stream_ != nullptr) {
        stream_->closeStream();
        delete stream_;
    }
}

DuplexByteStream* JunctionConnectionPool::Entry::release() {
    DuplexByteStream* stream = stream_;
    stream_ = nullptr;
    return stream;
}

JunctionConnectionPool::Reference::Reference(JunctionConnectionPool* pool) : pool_(pool) {
    pool_->references_.fetch_add(1, std::memory_order_relaxed);
}

JunctionConnectionPool::Reference::~Reference() {
    if (pool_->references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete pool_;
}

void JunctionConnectionPool::setClock(Clock clock) {
    poolClock.store(clock != nullptr ? clock : &systemSeconds);
}

namespace {

// One set per serving thread the process is set to run, and the last one
// for every thread off the serving loops (the monitor, tests).
int shardsFor(int32_t servingThreads) { return (servingThreads > 0 ? servingThreads : 1) + 1; }

}  // namespace

JunctionConnectionPool::JunctionConnectionPool()
    : maximum_(kxcfg.junction_max_cached_persistent_connections),
      idleTimeout_(kxcfg.junction_persistent_con_timeout),
      shardCount_(shardsFor(kv::fiber::ServingThreads::configuredCount())),
      shards_(std::make_unique<Shard[]>(static_cast<size_t>(shardCount_))) {}

JunctionConnectionPool::~JunctionConnectionPool() { clear(); }

int JunctionConnectionPool::homeShard() const {
    const kv::fiber::Loop* loop = kv::fiber::this_loop();
    if (loop == nullptr) return shardCount_ - 1;
    // More loops than sets (the count was raised after the pool was made)
    // share sets; each loop still always uses the same one.
    return loop->index() % (shardCount_ - 1);
}

JunctionConnectionPool::Entry* JunctionConnectionPool::takeFrom(Shard& shard) {
    if (shard.idle.load(std::memory_order_relaxed) <= 0) return nullptr;
    std::lock_guard<std::mutex> hold(shard.mutex);
    auto* entry = static_cast<Entry*>(shard.queue.dequeue());
    if (entry != nullptr) shard.idle.fetch_sub(1, std::memory_order_relaxed);
    return entry;
}

void JunctionConnectionPool::initialize(const char* point, const JunctionConfig& config) {
    std::lock_guard<std::mutex> hold(nameMutex_);
    name_ = point != nullptr ? point : "";
    // A negative item was not set for this junction: the defaults stay.
    int32_t maximum = config.item(JunctionConfig::MAX_CACHED_PERSISTENT);
    int32_t timeout = config.item(JunctionConfig::PERSISTENT_CON_TIMEOUT);
    if (maximum >= 0) maximum_.store(maximum);
    if (timeout >= 0) idleTimeout_.store(timeout);
}

void JunctionConnectionPool::setLimits(int32_t maximum, int32_t idleTimeoutSeconds) {
    maximum_.store(maximum);
    idleTimeout_.store(idleTimeoutSeconds);
}

bool JunctionConnectionPool::reserveIdle() {
    const int32_t maximum = maximum_.load(std::memory_order_relaxed);
    int32_t idle = idle_.load(std::memory_order_relaxed);
    // The count never passes the maximum, not even for a moment: concurrent
    // returns to a full pool close their connections.
    do {
        if (maximum <= 0 || idle >= maximum) return false;
    } while (!idle_.compare_exchange_weak(idle, idle + 1, std::memory_order_relaxed));
    return true;
}

JunctionConnectionPool::Entry* JunctionConnectionPool::retrieveConnection(HTTPRequest* request) {
    if (maximum() == 0) {
        if (request != nullptr) request->headers.put("connection", "close");
        POOL_TRACE("%s CPool> Failed to find an existing connection in the pool!", name_.c_str());
        return nullptr;
    }
    const int home = homeShard();
    for (;;) {
        Entry* entry = takeFrom(shards_[home]);
        bool foreign = false;
        // None of this thread's own. Below the maximum a new connection is
        // opened and later kept here, so each thread's set grows to what
        // its requests need and then stops growing: taking another
        // thread's instead moves the socket from that thread's loop to
        // this one's (two epoll_ctl calls), leaves that thread short in
        // turn, and goes on for as long as the load lasts. But the maximum
        // holds for the connections the server has, in use as well as
        // idle: once those pass it, a new one would be closed as soon as
        // they all come back, and the threads, whose share of the
        // requests keeps changing, would open and close connections
        // without end while others sit idle in another thread's set. Then,
        // and when no request uses a connection of the server at all (the
        // one idle elsewhere would sit unused, and the next request of the
        // junction goes over it as with one pool), another thread's is taken.
        const int32_t idle = idle_.load(std::memory_order_relaxed);
        const int32_t asking = asking_.load(std::memory_order_relaxed);
        if (entry == nullptr && idle > 0 && (idle + asking > maximum() || asking == 0)) {
            for (int k = 1; k < shardCount_ && entry == nullptr; ++k)
                entry = takeFrom(shards_[(home + k) % shardCount_]);
            foreign = entry != nullptr;
        }
        if (entry == nullptr) {
            POOL_TRACE("%s CPool> Failed to find an existing connection in the pool!",
                       name_.c_str());
            return nullptr;
        }
        idle_.fetch_sub(1, std::memory_order_relaxed);
        const int32_t timeout = idleTimeout();
        int64_t current = now();
        // A connection idle for exactly the time-out is already past it: the
        // back end may be closing it at this very moment.
        if (current >= entry->pooledAt_ + timeout) {
            POOL_TRACE("%s CPool> Found an expired handle in the pool: %d <= %d!", name_.c_str(),
                       static_cast<int>(entry->pooledAt_ + timeout), static_cast<int>(current));
            delete entry;
            continue;
        }
        // A connection the back end closed while it sat idle would take the
        // next request and fail it, and the request could not tell that
        // failure from a back end that took it and went down: it would
        // have to go to the server again, or not at all. Known closed, the
        // connection is dropped now, before anything is sent on it.
        if (entry->stream() == nullptr || entry->stream()->peerHasClosed()) {
            POOL_TRACE("%s CPool> Found a closed connection in the pool (%p)", name_.c_str(),
                       static_cast<void*>(entry));
            delete entry;
            continue;
        }
        if (foreign) takenFromOthers_.fetch_add(1, std::memory_order_relaxed);
        POOL_TRACE("%s CPool> Found an existing connection in the pool (%p)", name_.c_str(),
                   static_cast<void*>(entry));
        return entry;
    }
}

unsigned long JunctionConnectionPool::addConnection(Entry* entry) {
    if (entry == nullptr) return 0;
    entry->pooledAt_ = now();
    if (entry->stream_ != nullptr) entry->stream_->reset();
    if (!reserveIdle()) {
        delete entry;
        POOL_TRACE("%s CPool> Failed to add a new connection in the pool!", name_.c_str());
        return 0;
    }
    {
        Shard& shard = shards_[homeShard()];
        std::lock_guard<std::mutex> hold(shard.mutex);
        shard.queue.queue(entry);
        shard.idle.fetch_add(1, std::memory_order_relaxed);
    }
    POOL_TRACE("%s CPool> Added a new connection to the pool (%p)", name_.c_str(),
               static_cast<void*>(entry));
    return 0;
}

void JunctionConnectionPool::clear() {
    KXQueue doomed;
    for (int i = 0; i < shardCount_; ++i) {
        Shard& shard = shards_[i];
        std::lock_guard<std::mutex> hold(shard.mutex);
        while (KXQueue::Entry* entry = shard.queue.dequeue()) {
            doomed.queue(entry);
            shard.idle.fetch_sub(1, std::memory_order_relaxed);
            idle_.fetch_sub(1, std::memory_order_relaxed);
        }
    }
    // Closing sockets happens outside the locks.
    doomed.clear();
}

uint32_t JunctionConnectionPool::idleCount() const {
    const int32_t idle = idle_.load(std::memory_order_relaxed);
    return idle > 0 ? static_cast<uint32_t>(idle) : 0;
}

int32_t JunctionConnectionPool::maximum() const { return maximum_.load(std::memory_order_relaxed); }

int32_t JunctionConnectionPool::idleTimeout() const { return idleTimeout_.load(std::memory_order_relaxed); }
