// Log pools: named meeting points of the lines a server hands over and the
// agents that write them. Pools live as long as the process.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kv_audit_internal.h"
#include "kv_log_agent.h"

// A thread's count of the deliveries it is inside, on a cache line of its
// own so that threads delivering together do not pass one line about.
struct alignas(64) kv_log_delivery_slot {
    std::atomic<long> inside{0};
};

struct kv_log_pool {
    std::string name;
    // Agents come and go only at start-up and shut-down. A delivery holds
    // the pool by counting itself in its thread's slot while no change is
    // under way; a change takes the mutex, marks itself, and waits for
    // every slot to empty, and deliveries that meet the mark hold the
    // mutex shared instead. A line thus takes no lock that all threads
    // share.
    std::shared_mutex mutex;
    std::atomic<bool> changing{false};
    std::vector<kv_audit_detail::LogAgent*> agents;

    std::mutex slotsMutex;
    std::vector<std::pair<std::thread::id, std::unique_ptr<kv_log_delivery_slot>>> slots;
};

namespace kv_audit_detail {

namespace {

struct Pools {
    std::mutex mutex;
    std::map<std::string, std::unique_ptr<kv_log_pool>> byName;
};

Pools& pools() {
    static Pools* p = new Pools();  // never destroyed: pool handles stay valid
    return *p;
}

kv_log_pool* pool_named(const std::string& name) {
    Pools& p = pools();
    std::lock_guard<std::mutex> guard(p.mutex);
    std::unique_ptr<kv_log_pool>& pool = p.byName[name];
    if (!pool) {
        pool = std::make_unique<kv_log_pool>();
        pool->name = name;
    }
    return pool.get();
}

LogAgent* agent_of(kv_log_agent_t* agent) { return reinterpret_cast<LogAgent*>(agent); }

}  // namespace

namespace {

// The calling thread's slots of the last pools it delivered to. Pools are
// never destroyed, so a slot found here stays valid. Room for every pool a
// request may write to (request, referer and agent logs, the audit pools,
// the message logs), so that a thread that cycles through them does not
// evict each one before it comes round again and take the slots' mutex on
// every line.
struct CachedSlot {
    kv_log_pool* pool = nullptr;
    kv_log_delivery_slot* slot = nullptr;
};
constexpr int kCachedSlots = 16;
thread_local CachedSlot cachedSlots[kCachedSlots];
thread_local int nextCachedSlot = 0;

kv_log_delivery_slot* slot_of(kv_log_pool* pool) {
    for (const CachedSlot& cached : cachedSlots) {
        if (cached.pool == pool) return cached.slot;
    }
    kv_log_delivery_slot* slot = nullptr;
    {
        // A thread that took another's id shares its slot: the counts are
        // atomic, so a slot may be shared, and a delivery that parks and
        // resumes on another thread leaves the slot it counted itself in.
        std::lock_guard<std::mutex> guard(pool->slotsMutex);
        const std::thread::id self = std::this_thread::get_id();
        for (auto& [owner, own] : pool->slots) {
            if (owner == self) slot = own.get();
        }
        if (slot == nullptr) {
            pool->slots.emplace_back(self, std::make_unique<kv_log_delivery_slot>());
            slot = pool->slots.back().second.get();
        }
    }
    CachedSlot& cached = cachedSlots[nextCachedSlot];
    nextCachedSlot = (nextCachedSlot + 1) % kCachedSlots;
    cached.pool = pool;
    cached.slot = slot;
    return slot;
}

// Runs deliver(agents) with the pool held against a change of its agents.
template <typename Deliver>
void holding_pool(kv_log_pool* pool, Deliver deliver) {
    kv_log_delivery_slot* slot = slot_of(pool);
    // The count is made before the mark is read, and a change marks itself
    // before it reads the counts (both sequentially consistent): of a
    // delivery and a change that come together, one sees the other.
    slot->inside.fetch_add(1, std::memory_order_seq_cst);
    if (!pool->changing.load(std::memory_order_seq_cst)) {
        const struct Leave {
            kv_log_delivery_slot* slot;
            ~Leave() { slot->inside.fetch_sub(1, std::memory_order_release); }
        } leave{slot};
        deliver(pool->agents);
        return;
    }
    slot->inside.fetch_sub(1, std::memory_order_release);
    std::shared_lock<std::shared_mutex> guard(pool->mutex);
    deliver(pool->agents);
}

// Holds the pool while its agents change: no delivery is inside it meanwhile.
class PoolChange {
public:
    explicit PoolChange(kv_log_pool* pool) : pool_(pool), lock_(pool->mutex) {
        pool_->changing.store(true, std::memory_order_seq_cst);
        std::vector<kv_log_delivery_slot*> slots;
        {
            std::lock_guard<std::mutex> guard(pool_->slotsMutex);
            for (auto& [owner, own] : pool_->slots) slots.push_back(own.get());
        }
        // A delivery inside may park on its agent's full queue; its writer
        // makes room, so the wait ends.
        for (kv_log_delivery_slot* slot : slots) {
            while (slot->inside.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
        }
    }
    ~PoolChange() { pool_->changing.store(false, std::memory_order_release); }
    PoolChange(const PoolChange&) = delete;
    PoolChange& operator=(const PoolChange&) = delete;

private:
    kv_log_pool* pool_;
    std::unique_lock<std::shared_mutex> lock_;
};

}  // namespace

void pool_deliver(kv_log_pool_t* pool, const char* data, std::size_t length) {
    if (pool == nullptr || length == 0) return;
    // A request may park in append() (a full queue) holding the pool. That
    // stalls no other request of its thread: they hold it the same way, and
    // only a change of the pool's agents, at start-up and shut-down, waits
    // for it.
    holding_pool(pool, [&](const std::vector<LogAgent*>& agents) {
        for (LogAgent* agent : agents) agent->append(data, length);
    });
}

void pool_deliver_with(kv_log_pool_t* pool, void (*fill)(KVLogText& out, void* context), void* context) {
    if (pool == nullptr) return;
    // A pool has one agent (agents are named after their pools): the text
    // is made once, in its buffer.
    holding_pool(pool, [&](const std::vector<LogAgent*>& agents) {
        for (LogAgent* agent : agents) agent->appendWith(fill, context);
    });
}

std::string vformat(const char* format, va_list args) {
    if (format == nullptr) return "";
    va_list measure;
    va_copy(measure, args);
    const int n = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (n <= 0) return "";
    std::string out(static_cast<std::size_t>(n), '\0');
    std::vsnprintf(out.data(), out.size() + 1, format, args);
    return out;
}

kv_log_agent_t* configure_agent(const char* name, const char* spec, unsigned long* status, bool audit) {
    unsigned long ignored = 0;
    if (status == nullptr) status = &ignored;
    if (name == nullptr || *name == '\0') {
        *status = KV_AUDIT_S_BAD_ARGUMENT;
        return nullptr;
    }
    kv_log_pool* pool = pool_named(name);
    {
        std::shared_lock<std::shared_mutex> guard(pool->mutex);
        for (LogAgent* agent : pool->agents) {
            if (agent->name() == name) {
                *status = KV_AUDIT_S_BAD_ARGUMENT;  // one writer per agent name
                return nullptr;
            }
        }
    }
    LogAgent* agent = LogAgent::create(name, spec, status, audit);
    if (agent == nullptr) return nullptr;
    const PoolChange change(pool);
    pool->agents.push_back(agent);
    return reinterpret_cast<kv_log_agent_t*>(agent);
}

}  // namespace kv_audit_detail

using kv_audit_detail::LogAgent;

extern "C" {

kv_log_agent_t* KVLogConfigureAgent(const char* name, const char* spec, unsigned long* status) {
    return kv_audit_detail::configure_agent(name, spec, status, false);
}

void KVLogDestroyAgent(kv_log_agent_t* handle) {
    LogAgent* agent = kv_audit_detail::agent_of(handle);
    if (agent == nullptr) return;
    kv_log_pool* pool = kv_audit_detail::pool_named(agent->name());
    {
        const kv_audit_detail::PoolChange change(pool);
        for (auto it = pool->agents.begin(); it != pool->agents.end(); ++it) {
            if (*it == agent) {
                pool->agents.erase(it);
                break;
            }
        }
    }
    delete agent;
}

kv_log_pool_t* KVLogPool(const char* name) {
    if (name == nullptr) return nullptr;
    return kv_audit_detail::pool_named(name);
}

int KVLogPoolHasObservers(kv_log_pool_t* pool) {
    if (pool == nullptr) return 0;
    std::shared_lock<std::shared_mutex> guard(pool->mutex);
    return pool->agents.empty() ? 0 : 1;
}

void KVLogEvent(kv_log_pool_t* pool, size_t, const char* format, ...) {
    if (pool == nullptr || format == nullptr) return;
    va_list args;
    va_start(args, format);
    const std::string text = kv_audit_detail::vformat(format, args);
    va_end(args);
    kv_audit_detail::pool_deliver(pool, text.data(), text.size());
}

}  // extern "C"
