#include "zkn/zkn_lw_lock.h"

#include "zkn/zkn_assert.h"
#include "zkn/zkn_lw_lock_mgr.h"

ZKNLWLock::ZKNLWLock(ZKNLWLockMgr* manager) : m_lockMgr(manager), m_lockID(0), m_locked(false), m_lockedBy() {
    ZKN_ASSERT(m_lockMgr);
    m_lockID = m_lockMgr->getLockID();
}

unsigned long ZKNLWLock::lock(int seconds) {
    m_lockMgr->lock(m_lockID);
    // Several locks share the pair: every wake-up re-checks this lock.
    while (m_locked && !pthread_equal(m_lockedBy, pthread_self())) {
        unsigned long status = m_lockMgr->wait(m_lockID, seconds);
        if (status != 0) {
            m_lockMgr->unlock(m_lockID);
            return status;
        }
    }
    m_locked = true;
    m_lockedBy = pthread_self();
    m_lockMgr->unlock(m_lockID);
    return 0;
}

unsigned long ZKNLWLock::unlock() {
    // Once the pair's mutex is released the lock may be gone (its owner
    // can be deleted by whoever takes it next), so the wake-up works from
    // copies.
    ZKNLWLockMgr* const manager = m_lockMgr;
    const int id = m_lockID;
    manager->lock(id);
    ZKN_ASSERT((!m_locked) || pthread_equal(m_lockedBy, pthread_self()));
    m_locked = false;
    manager->unlock(id);
    return static_cast<unsigned long>(manager->signal(id));
}

bool ZKNLWLock::isLocked() {
    m_lockMgr->lock(m_lockID);
    bool locked = m_locked;
    m_lockMgr->unlock(m_lockID);
    return locked;
}

bool ZKNLWLock::isLockedByMe() {
    m_lockMgr->lock(m_lockID);
    bool mine = m_locked && pthread_equal(m_lockedBy, pthread_self());
    m_lockMgr->unlock(m_lockID);
    return mine;
}
