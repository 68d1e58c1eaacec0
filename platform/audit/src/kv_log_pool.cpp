// Log pools: named meeting points of the lines a server hands over and the
// agents that write them. Pools live as long as the process.
#include <cstdarg>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "kv_audit_internal.h"
#include "kv_log_agent.h"

struct kv_log_pool {
    std::string name;
    std::shared_mutex mutex;  // agents come and go only at start-up and shut-down
    std::vector<kv_audit_detail::LogAgent*> agents;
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

void pool_deliver(kv_log_pool_t* pool, const char* data, std::size_t length) {
    if (pool == nullptr || length == 0) return;
    // A request may park in append() (a full queue) holding the pool shared.
    // That stalls no other request of its thread: they take it shared too,
    // and it is taken exclusively only when agents are configured or
    // destroyed, at start-up and shut-down, never by a request.
    std::shared_lock<std::shared_mutex> guard(pool->mutex);
    for (LogAgent* agent : pool->agents) agent->append(data, length);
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

}  // namespace kv_audit_detail

using kv_audit_detail::LogAgent;

extern "C" {

kv_log_agent_t* KVLogConfigureAgent(const char* name, const char* spec, unsigned long* status) {
    unsigned long ignored = 0;
    if (status == nullptr) status = &ignored;
    if (name == nullptr || *name == '\0') {
        *status = KV_AUDIT_S_BAD_ARGUMENT;
        return nullptr;
    }
    kv_log_pool* pool = kv_audit_detail::pool_named(name);
    {
        std::shared_lock<std::shared_mutex> guard(pool->mutex);
        for (LogAgent* agent : pool->agents) {
            if (agent->name() == name) {
                *status = KV_AUDIT_S_BAD_ARGUMENT;  // one writer per agent name
                return nullptr;
            }
        }
    }
    LogAgent* agent = LogAgent::create(name, spec, status);
    if (agent == nullptr) return nullptr;
    std::unique_lock<std::shared_mutex> guard(pool->mutex);
    pool->agents.push_back(agent);
    return reinterpret_cast<kv_log_agent_t*>(agent);
}

void KVLogDestroyAgent(kv_log_agent_t* handle) {
    LogAgent* agent = kv_audit_detail::agent_of(handle);
    if (agent == nullptr) return;
    kv_log_pool* pool = kv_audit_detail::pool_named(agent->name());
    {
        std::unique_lock<std::shared_mutex> guard(pool->mutex);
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
