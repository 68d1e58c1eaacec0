/* An owner-aware lock bound to one pair of a ZKNLWLockMgr. Re-entrant
 * without a count: the owner may lock again, and one unlock frees it. */
#ifndef ZKN_LW_LOCK_H
#define ZKN_LW_LOCK_H

#include <pthread.h>

class ZKNLWLockMgr;

class ZKNLWLock {
public:
    explicit ZKNLWLock(ZKNLWLockMgr* manager);
    ZKNLWLock(const ZKNLWLock&) = delete;
    ZKNLWLock& operator=(const ZKNLWLock&) = delete;
    virtual ~ZKNLWLock() = default;

    /* Waits while another thread holds it (seconds -1: no limit). 0, or the
     * wait's failure (0x35f02149 after the time limit). */
    unsigned long lock(int seconds = -1);
    unsigned long unlock();
    bool isLocked();
    bool isLockedByMe();
    int getLockID() const { return m_lockID; }

private:
    ZKNLWLockMgr* m_lockMgr;
    int m_lockID;
    bool m_locked;
    pthread_t m_lockedBy;
};

#endif
