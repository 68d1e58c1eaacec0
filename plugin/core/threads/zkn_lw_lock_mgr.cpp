/*
 * Shares a fixed set of mutex and condition pairs among any number of light locks. A lock draws an
 * ID once and passes it to the other calls, which use the pair at that index. Since locks may
 * share a pair, a wake-up says only that something changed, and the waiter must check its own
 * state again.
 */
#include "zkn/zkn_lw_lock_mgr.h"

#include <errno.h>
#include <stdlib.h>

#include <new>

#include "pic_msgs.h"
#include "zkn/zkn_assert.h"
#include "zkn/zkn_time.h"

ZKNLWLockMgr::ZKNLWLockMgr() : m_pairs(nullptr), m_numMutexes(0), m_count(0) {}

ZKNLWLockMgr::~ZKNLWLockMgr() { shutdown(); }

unsigned long ZKNLWLockMgr::initialize(int n) {
    if (n <= 0) return DVZIC0053E;
    m_pairs = new (std::nothrow) Pair[static_cast<size_t>(n)];
    if (m_pairs == nullptr) return DVZIC0012E;
    for (int i = 0; i < n; ++i) {
        pthread_mutex_init(&m_pairs[i].mutex, nullptr);
        int rc = pthread_cond_init(&m_pairs[i].condition, nullptr);
        if (rc != 0) {
            // Mutex i exists by now but condition i does not, so the mutexes go up to and
            // including i and the conditions stop before it.
            for (int j = 0; j <= i; ++j) pthread_mutex_destroy(&m_pairs[j].mutex);
            for (int j = 0; j < i; ++j) pthread_cond_destroy(&m_pairs[j].condition);
            delete[] m_pairs;
            m_pairs = nullptr;
            return static_cast<unsigned long>(rc);
        }
    }
    m_count = 0;
    pthread_mutex_init(&m_countMutex, nullptr);
    // Set last, so after a failed initialize() shutdown() finds 0 and touches nothing.
    m_numMutexes = n;
    return 0;
}

unsigned long ZKNLWLockMgr::shutdown() {
    if (m_numMutexes == 0) return 0;
    for (int i = 0; i < m_numMutexes; ++i) {
        pthread_cond_destroy(&m_pairs[i].condition);
        pthread_mutex_destroy(&m_pairs[i].mutex);
    }
    delete[] m_pairs;
    m_pairs = nullptr;
    m_numMutexes = 0;
    m_count = 0;
    pthread_mutex_destroy(&m_countMutex);
    return 0;
}

int ZKNLWLockMgr::getLockID() {
    pthread_mutex_lock(&m_countMutex);
    ++m_count;
    // Counting up first, 4 pairs give 1, 2, 3, 0, 1: the fifth lock shares with the first. Needs a
    // successful initialize(), or this divides by zero.
    int id = m_count % m_numMutexes;
    pthread_mutex_unlock(&m_countMutex);
    return id;
}

void ZKNLWLockMgr::checkID(int lockID) const { ZKN_ASSERT((lockID >= 0) && (lockID < m_numMutexes)); }

void ZKNLWLockMgr::lock(int id) {
    checkID(id);
    int rc = pthread_mutex_lock(&m_pairs[id].mutex);
    ZKN_ASSERT(rc == 0);
}

void ZKNLWLockMgr::unlock(int id) {
    checkID(id);
    int rc = pthread_mutex_unlock(&m_pairs[id].mutex);
    ZKN_ASSERT(rc == 0);
}

int ZKNLWLockMgr::signal(int id) {
    checkID(id);
    // Wakes all waiters, because a single wake-up could reach a thread waiting for another lock on
    // the same pair.
    return pthread_cond_broadcast(&m_pairs[id].condition);
}

// The caller holds the pair's mutex through lock(id), and holds it again on return, also after a
// timeout.
unsigned long ZKNLWLockMgr::wait(int id, int seconds) {
    checkID(id);
    int rc;
    if (seconds == -1) {
        rc = pthread_cond_wait(&m_pairs[id].condition, &m_pairs[id].mutex);
    } else {
        // The deadline is in whole seconds: 5 seconds asked for at 100.9 end at 105.0, after 4.1.
        struct timespec until = {ZKNTime::now() + seconds, 0};
        rc = pthread_cond_timedwait(&m_pairs[id].condition, &m_pairs[id].mutex, &until);
    }
    if (rc == 0) return 0;
    return rc == ETIMEDOUT ? DVZIC0329I : DVZIC0328E;
}
