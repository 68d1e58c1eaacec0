/* A fixed set of mutex/condition pairs that many light locks share: each
 * light lock is bound to one pair by a number handed out in turn, so the
 * daemon's sessions get an owner-aware lock without a mutex each. Each pair
 * has a cache line of its own: the locks of sessions made one after the
 * other get neighbouring pairs, and requests of different sessions on
 * different cores must not write the same line. */
#ifndef ZKN_LW_LOCK_MGR_H
#define ZKN_LW_LOCK_MGR_H

#include <pthread.h>
#include <stdint.h>

class ZKNLWLockMgr {
public:
    ZKNLWLockMgr();
    ZKNLWLockMgr(const ZKNLWLockMgr&) = delete;
    ZKNLWLockMgr& operator=(const ZKNLWLockMgr&) = delete;
    virtual ~ZKNLWLockMgr();

    /* Makes n pairs. 0, 0x35f0200c, or a condition's system error number. */
    unsigned long initialize(int n);
    unsigned long shutdown();

    /* 1, 2, ... n-1, 0, 1, ...: several locks share a pair beyond n. */
    int getLockID();

    void lock(int id);
    void unlock(int id);
    /* Wakes every waiter of the pair. */
    int signal(int id);
    /* Waits on the pair's condition with its mutex held; seconds -1 waits
     * without limit. 0, 0x35f02149 (timed out) or 0x35f02148. */
    unsigned long wait(int id, int seconds);

    int getNumMutexes() const { return m_numMutexes; }

private:
    void checkID(int id) const;

    struct alignas(64) Pair {
        pthread_mutex_t mutex;
        pthread_cond_t condition;
    };
    Pair* m_pairs;
    int m_numMutexes;
    int m_count;
    pthread_mutex_t m_countMutex;
};

#endif
