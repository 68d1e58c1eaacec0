// The pool cleaner's thread.
#include "zkn/proxyif/zkn_pool_cleaner.h"

#include "pic_msgs.h"
#include "zkn/proxyif/zkn_proxyif_log.h"
#include "zkn/proxyif/zkn_svr_worker_pool.h"

unsigned long ZKNPoolCleaner::initialize(ZKNSvrWorkerPool* pool, int64_t interval, int64_t maxLifetime) {
    if (m_running) return DVZIC0516E;
    if (pool == nullptr) return DVZIC0515E;
    m_pool = pool;
    m_interval = interval > 0 ? interval : 1;
    m_maxLifetime = maxLifetime;
    m_running = true;
    try {
        m_thread = std::thread([this] { run(); });
    } catch (...) {
        m_running = false;
        return DVZIC0320E;
    }
    return 0;
}

void ZKNPoolCleaner::run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (m_running) {
        if (m_cond.wait_for(lock, std::chrono::seconds(m_interval), [this] { return !m_running; })) break;
        lock.unlock();
        ZKN_IFTRACE("ZKNPoolCleaner --> checking pool...\n");
        unsigned long st = m_pool->cleanupExpiredWorkers(m_maxLifetime);
        lock.lock();
        if (st != 0) break;
    }
}

unsigned long ZKNPoolCleaner::shutdown() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_running && !m_thread.joinable()) return DVZIC0512E;
        m_running = false;
    }
    m_cond.notify_all();
    if (m_thread.joinable()) m_thread.join();
    return 0;
}
