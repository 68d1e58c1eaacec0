#include "junctions/remote/JunctionConnectionPool.h"

#include <atomic>
#include <ctime>

#include "dvweb/ByteStream.h"
#include "http/http_request.h"
#include "junctions/JunctionConfig.h"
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
    std::lock_guard<std::mutex> hold(pool_->mutex_);
    ++pool_->references_;
}

JunctionConnectionPool::Reference::~Reference() {
    bool last;
    {
        std::lock_guard<std::mutex> hold(pool_->mutex_);
        last = --pool_->references_ == 0;
    }
    if (last) delete pool_;
}

void JunctionConnectionPool::setClock(Clock clock) {
    poolClock.store(clock != nullptr ? clock : &systemSeconds);
}

JunctionConnectionPool::JunctionConnectionPool()
    : maximum_(kxcfg.junction_max_cached_persistent_connections),
      idleTimeout_(kxcfg.junction_persistent_con_timeout) {}

JunctionConnectionPool::~JunctionConnectionPool() { clear(); }

void JunctionConnectionPool::initialize(const char* point, const JunctionConfig& config) {
    std::lock_guard<std::mutex> hold(mutex_);
    name_ = point != nullptr ? point : "";
    // A negative item was not set for this junction: the defaults stay.
    int32_t maximum = config.item(JunctionConfig::MAX_CACHED_PERSISTENT);
    int32_t timeout = config.item(JunctionConfig::PERSISTENT_CON_TIMEOUT);
    if (maximum >= 0) maximum_ = maximum;
    if (timeout >= 0) idleTimeout_ = timeout;
}

void JunctionConnectionPool::setLimits(int32_t maximum, int32_t idleTimeoutSeconds) {
    std::lock_guard<std::mutex> hold(mutex_);
    maximum_ = maximum;
    idleTimeout_ = idleTimeoutSeconds;
}

JunctionConnectionPool::Entry* JunctionConnectionPool::retrieveConnection(HTTPRequest* request) {
    if (maximum() == 0) {
        if (request != nullptr) request->headers.put("connection", "close");
        POOL_TRACE("%s CPool> Failed to find an existing connection in the pool!", name_.c_str());
        return nullptr;
    }
    for (;;) {
        Entry* entry;
        int32_t timeout;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            entry = static_cast<Entry*>(queue_.dequeue());
            timeout = idleTimeout_;
        }
        if (entry == nullptr) {
            POOL_TRACE("%s CPool> Failed to find an existing connection in the pool!",
                       name_.c_str());
            return nullptr;
        }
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
        // next request and fail it; a request that cannot be sent twice
        // could then not be sent again. Known closed, it is dropped now.
        if (entry->stream() == nullptr || entry->stream()->peerHasClosed()) {
            POOL_TRACE("%s CPool> Found a closed connection in the pool (%p)", name_.c_str(),
                       static_cast<void*>(entry));
            delete entry;
            continue;
        }
        POOL_TRACE("%s CPool> Found an existing connection in the pool (%p)", name_.c_str(),
                   static_cast<void*>(entry));
        return entry;
    }
}

unsigned long JunctionConnectionPool::addConnection(Entry* entry) {
    if (entry == nullptr) return 0;
    entry->pooledAt_ = now();
    if (entry->stream_ != nullptr) entry->stream_->reset();
    bool queued = false;
    {
        // The fullness check and the append are one step, so concurrent
        // returns cannot push the pool past its maximum.
        std::lock_guard<std::mutex> hold(mutex_);
        if (maximum_ > 0 && queue_.entries() < static_cast<uint32_t>(maximum_)) {
            queue_.queue(entry);
            queued = true;
        }
    }
    if (!queued) {
        delete entry;
        POOL_TRACE("%s CPool> Failed to add a new connection in the pool!", name_.c_str());
    } else {
        POOL_TRACE("%s CPool> Added a new connection to the pool (%p)", name_.c_str(),
                   static_cast<void*>(entry));
    }
    return 0;
}

void JunctionConnectionPool::clear() {
    KXQueue doomed;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        while (KXQueue::Entry* entry = queue_.dequeue()) doomed.queue(entry);
    }
    // Closing sockets happens outside the mutex.
    doomed.clear();
}

uint32_t JunctionConnectionPool::idleCount() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return queue_.entries();
}

int32_t JunctionConnectionPool::maximum() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return maximum_;
}

int32_t JunctionConnectionPool::idleTimeout() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return idleTimeout_;
}
