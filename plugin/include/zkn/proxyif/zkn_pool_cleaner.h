/* The daemon's thread that reclaims workers held past the longest session
 * lifetime. Stopped cooperatively and joined. */
#ifndef ZKN_POOL_CLEANER_H
#define ZKN_POOL_CLEANER_H

#include <condition_variable>
#include <mutex>
#include <thread>

class ZKNSvrWorkerPool;

class ZKNPoolCleaner {
public:
    ~ZKNPoolCleaner() { shutdown(); }
    unsigned long initialize(ZKNSvrWorkerPool* pool, int64_t interval, int64_t maxLifetime);
    unsigned long shutdown();

private:
    void run();

    ZKNSvrWorkerPool* m_pool = nullptr;
    int64_t m_interval = 0;
    int64_t m_maxLifetime = 0;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_running = false;
};

#endif
