// The worker pool's IPC objects, header and lock, shared by both sides.
#include "zkn/proxyif/zkn_worker_pool.h"

#include <errno.h>
#include <pthread.h>
#include <string.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <new>

#include "kv/kv_svc.h"
#include "pic_msgs.h"
#include "zkn/proxyif/zkn_proxyif_log.h"
#include "zkn/proxyif/zkn_sysv_sem_helper.h"
#include "zkn/zkn_memory_types.h"

namespace {

// The destroy methods turn these statuses into 0, so that removing an object that is no longer
// there counts as done.
bool gone(unsigned long st) { return st == DVZIC0523E || st == DVZIC0528E || st == DVZIC0522E; }

const char* status_text(unsigned long st, char* buffer, size_t size) { return zkn_ipc::statusText(st, buffer, size); }

}  // namespace

ZKNWorkerPool::ZKNWorkerPool(const ZKNIPCGuard& guard) : m_guard(guard) { m_pid = getpid(); }

// Only detaches and frees the wrappers. The IPC objects themselves are removed by the destroy
// methods, so the end of one pool object does not ask for the removal of what the other side still
// uses.
ZKNWorkerPool::~ZKNWorkerPool() {
    char text[512];
    if (m_workerShm != nullptr) {
        if (unsigned long st = m_workerShm->detach())
            KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC0538E,
                       status_text(st, text, sizeof text), static_cast<unsigned>(st));
        delete m_workerShm;
    }
    if (m_poolMgrShm != nullptr) {
        if (unsigned long st = m_poolMgrShm->detach())
            KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC0537E,
                       status_text(st, text, sizeof text), static_cast<unsigned>(st));
        delete m_poolMgrShm;
    }
}

// Creating uses IPC_EXCL, so an existing set is an error and is never taken over by accident;
// opening accepts a set only after the guard has looked at its owner and mode. The set id is
// written only on success, so callers keep their old value on failure.
unsigned long ZKNWorkerPool::semGet(char letter, int count, bool create, int* set, int* size) {
    key_t key;
    if (ZKNSysVSharedMem::nameToKey(m_guard.path(), letter, &key) != 0) return DVZIC0520E;
    // Opening asks for size 0, which matches a set of any size; the real size is compared further
    // down, where a set that is too small can be refused by the guard.
    int id = semget(key, create ? count : 0, create ? IPC_CREAT | IPC_EXCL | 0600 : 0600);
    if (id == -1) return ZKNSysVSemHelper::mapError(errno);
    struct semid_ds ds;
    union {
        int val;
        struct semid_ds* buf;
    } arg;
    arg.buf = &ds;
    // Needed when creating too: IPC_SET writes back owner and mode from ds, so ds must be filled
    // before the guard adjusts it.
    if (semctl(id, 0, IPC_STAT, arg) == -1) return ZKNSysVSemHelper::mapError(errno);
    if (create) {
        if (m_guard.handsOver()) {
            m_guard.adjust(&ds.sem_perm);
            if (semctl(id, 0, IPC_SET, arg) == -1) {
                // errno is mapped before the removal, which could overwrite it. The set is removed
                // because a leftover one would make the next exclusive create fail.
                unsigned long st = ZKNSysVSemHelper::mapError(errno);
                semctl(id, 0, IPC_RMID);
                return st;
            }
        }
    } else {
        if (unsigned long st = m_guard.check(ds.sem_perm, key)) return st;
        // A set of another size is not the one the header describes.
        if (count > 0 && static_cast<int>(ds.sem_nsems) < count) return m_guard.refuse(key);
    }
    *set = id;
    if (size != nullptr) *size = create ? count : static_cast<int>(ds.sem_nsems);
    return 0;
}

unsigned long ZKNWorkerPool::initPoolSemaphores(bool create, bool reinit, int freeCount) {
    // Only the creator removes a set; a user just attaches the new one.
    if (reinit && create && m_poolSemSet != -1) ZKNSysVSemHelper::destroySemSet(m_poolSemSet);
    // The ready flag stays false until the last step is done; meanwhile the unlock methods and
    // returnFreeWorker do nothing and return 0.
    m_poolSemsReady = false;
    int set = -1;
    int size = 0;
    // Lock, free-worker count and the daemon's liveness count (the third is
    // ours, see zkn_worker_pool.h); a plug-in still takes a set of two from
    // a daemon that has no liveness count.
    if (unsigned long st = semGet('q', create ? 3 : 2, create, &set, &size)) return st;
    // Stored before the count is set, so that destroyPoolSemaphores can still remove the set if
    // setValue fails.
    m_poolSemSet = set;
    m_poolSemHasAlive = size > kAliveSemNum;
    m_lockSemNum = 0;
    m_freeSemNum = 1;
    if (create) {
        // A negative freeCount means that all workers are free. Of 4 workers, freeCount 3 sets 3,
        // 0 sets 0 and -1 sets 4, so m_numWorkers must be known by now.
        if (unsigned long st = ZKNSysVSemHelper::setValue(set, 1, freeCount >= 0 ? freeCount : m_numWorkers))
            return st;
    }
    m_poolSemsReady = true;
    return 0;
}

// Each worker has two semaphores, one for requests and one for results: 4 workers need a set of 8,
// numbered 0 to 7. m_numWorkers must therefore be set first, which on the attaching side is done
// by bindPoolMgr.
unsigned long ZKNWorkerPool::initWorkerSemaphores(bool create, bool reinit) {
    if (reinit && create && m_workerSemSet != -1) ZKNSysVSemHelper::destroySemSet(m_workerSemSet);
    m_workerSemsReady = false;
    int set = -1;
    if (unsigned long st = semGet('x', 2 * m_numWorkers, create, &set)) return st;
    m_workerSemSet = set;
    m_workerSemsReady = true;
    return 0;
}

unsigned long ZKNWorkerPool::createOrAttachShm(ZKNSysVSharedMem* segment, char letter, int32_t size, bool create,
                                               bool* created) {
    // created is left untouched on this path, so callers start it at false.
    if (!create) return segment->attach(m_guard.path(), letter);
    *created = false;
    unsigned long st = segment->create(m_guard.path(), letter, size);
    // Losing to an existing segment is no failure for the creator: it attaches that one and leaves
    // created false, which makes bindPoolMgr check the contents instead of taking them as new.
    if (st == DVZIC0521E) {
        ZKN_IFTRACE("Shm already exists -- attaching...\n");
        return segment->attach(m_guard.path(), letter);
    }
    if (st == 0) *created = true;
    return st;
}

// Lays the three parts over the segment: header, one int32 state per worker, then the worker
// records. With a header of 100 bytes and 4 workers, the states start at byte 100 and the records
// at 116. For a new segment the header is still unfilled, so m_numWorkers must already be set;
// otherwise the header's count replaces it.
unsigned long ZKNWorkerPool::bindPoolMgr(bool created) {
    unsigned char* base = m_poolMgrShm->base();
    if (!m_poolMgrShm->contains(0, zkn_ipc::kPoolHeaderSize)) return DVZIC0515E;
    auto* header = reinterpret_cast<zkn_pool_mgr_buffer*>(base);
    if (!created) {
        int32_t n = zkn_ipc::load(&header->numWorkers);
        // The count is compared with the room left after the header, divided by the bytes one
        // worker needs. Dividing keeps a huge n from overflowing, as a product could.
        if (n <= 0 || n > (m_poolMgrShm->size() - zkn_ipc::kPoolHeaderSize) / (4 + zkn_ipc::kWorkerInfoSize))
            return DVZIC0515E;
        // Another instance whose path hashed to the same key is not ours.
        if (memcmp(header->serverName, m_guard.poolName(), 60) != 0) {
            key_t key = 0;
            ZKNSysVSharedMem::nameToKey(m_guard.path(), 'p', &key);
            return m_guard.refuse(key);
        }
        m_numWorkers = n;
    }
    m_header = header;
    m_stateList = reinterpret_cast<int32_t*>(base + zkn_ipc::kPoolHeaderSize);
    m_workerInfo = reinterpret_cast<zkn_worker_info*>(base + zkn_ipc::kPoolHeaderSize + 4 * m_numWorkers);
    return 0;
}

// With reinit the existing wrapper is used again and must not be null. The creator removes the old
// segment first; a user only detaches and attaches whatever the key names now.
unsigned long ZKNWorkerPool::initPoolMgrShm(bool create, bool reinit, bool* created) {
    // Read again because the process may have forked since the constructor ran.
    m_pid = getpid();
    bool made = false;
    if (!reinit) {
        m_poolMgrShm = new (std::nothrow) ZKNSysVSharedMem(&m_guard);
        if (m_poolMgrShm == nullptr) return DVZIC0012E;
    } else {
        if (m_poolMgrShm == nullptr) return DVZIC0012E;
        if (create) m_poolMgrShm->destroy();
        m_poolMgrShm->detach();
        // These three point into the mapping just given up and are set again only by a successful
        // bindPoolMgr.
        m_header = nullptr;
        m_stateList = nullptr;
        m_workerInfo = nullptr;
    }
    unsigned long st = createOrAttachShm(m_poolMgrShm, 'p', m_poolMgrSize, create, &made);
    if (st == 0) st = bindPoolMgr(made);
    if (created != nullptr) *created = made;
    if (st != 0) {
        // Only a segment made by this very call is removed. One that was attached and then refused
        // stays, as it may belong to someone else.
        if (made) m_poolMgrShm->destroy();
        m_poolMgrShm->detach();
        m_header = nullptr;
        m_stateList = nullptr;
        m_workerInfo = nullptr;
        // After a failed first start all is back to the state before the call. After a failed
        // reinit the wrapper stays, because the next reinit needs it.
        if (!reinit) {
            delete m_poolMgrShm;
            m_poolMgrShm = nullptr;
            m_numWorkers = 0;
        }
    }
    return st;
}

// Follows the same steps as initPoolMgrShm but binds nothing: the slices are described by the
// records in the pool manager segment, and checkWorkerInfo holds each record against this segment.
unsigned long ZKNWorkerPool::initWorkerShm(bool create, bool reinit, bool* created) {
    bool made = false;
    if (!reinit) {
        m_workerShm = new (std::nothrow) ZKNSysVSharedMem(&m_guard);
        if (m_workerShm == nullptr) return DVZIC0012E;
    } else {
        if (m_workerShm == nullptr) return DVZIC0012E;
        if (create) m_workerShm->destroy();
        m_workerShm->detach();
    }
    unsigned long st = createOrAttachShm(m_workerShm, 'w', m_workerSegSize, create, &made);
    if (created != nullptr) *created = made;
    if (st != 0 && !reinit) {
        delete m_workerShm;
        m_workerShm = nullptr;
    }
    return st;
}

unsigned long ZKNWorkerPool::destroyPoolSemaphores() {
    if (m_poolSemSet == -1) {
        // A count of 0 skips the size comparison, so a set of any size can be removed, but the
        // guard's check still applies. This serves a process that never opened the set itself.
        unsigned long st = semGet('q', 0, false, &m_poolSemSet);
        if (st != 0) return gone(st) ? 0 : st;
    }
    unsigned long st = ZKNSysVSemHelper::destroySemSet(m_poolSemSet);
    m_poolSemSet = -1;
    m_poolSemsReady = false;
    return gone(st) ? 0 : st;
}

// Works like destroyPoolSemaphores, on the workers' own set.
unsigned long ZKNWorkerPool::destroyWorkerSemaphores() {
    if (m_workerSemSet == -1) {
        unsigned long st = semGet('x', 0, false, &m_workerSemSet);
        if (st != 0) return gone(st) ? 0 : st;
    }
    unsigned long st = ZKNSysVSemHelper::destroySemSet(m_workerSemSet);
    m_workerSemSet = -1;
    m_workerSemsReady = false;
    return gone(st) ? 0 : st;
}

// If nothing is attached yet, the segment is attached first, so that the guard given to the
// wrapper has its say before the removal. The pointers are cleared, and the wrapper stays for the
// destructor to detach and delete.
unsigned long ZKNWorkerPool::destroyPoolMgrShm() {
    if (m_poolMgrShm == nullptr) {
        m_poolMgrShm = new (std::nothrow) ZKNSysVSharedMem(&m_guard);
        if (m_poolMgrShm == nullptr) return DVZIC0012E;
        if (unsigned long st = m_poolMgrShm->attach(m_guard.path(), 'p')) return gone(st) ? 0 : st;
    }
    unsigned long st = m_poolMgrShm->destroy();
    m_header = nullptr;
    m_stateList = nullptr;
    m_workerInfo = nullptr;
    return gone(st) ? 0 : st;
}

unsigned long ZKNWorkerPool::destroyWorkerShm() {
    if (m_workerShm == nullptr) {
        m_workerShm = new (std::nothrow) ZKNSysVSharedMem(&m_guard);
        if (m_workerShm == nullptr) return DVZIC0012E;
        if (unsigned long st = m_workerShm->attach(m_guard.path(), 'w')) return gone(st) ? 0 : st;
    }
    unsigned long st = m_workerShm->destroy();
    return gone(st) ? 0 : st;
}

namespace {

// The process id for the lock's holder fields, without a system call per
// lock; a forked child learns its own.
std::atomic<pid_t> g_pid{0};

pid_t own_pid() {
    pid_t pid = g_pid.load(std::memory_order_relaxed);
    if (pid == 0) {
        // Several threads may see 0 at once, but only one registers the handler. It is registered
        // before the id is stored, so a fork cannot leave a child with a cached parent id and no
        // handler to replace it.
        static std::once_flag once;
        std::call_once(once, [] { pthread_atfork(nullptr, nullptr, [] { g_pid.store(getpid()); }); });
        pid = getpid();
        g_pid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

}  // namespace

// Must run with the lock semaphore already taken. If lockHeld is still 1 then, the last holder
// ended without unlocking: the kernel undid its semaphore change but not this flag. DVZIC0531E
// reports that, yet the lock is held by the caller all the same.
unsigned long ZKNWorkerPool::noteLockHolder() {
    if (m_header == nullptr) return 0;
    unsigned long st = 0;
    if (zkn_ipc::load(&m_header->lockHeld) == 1)
        st = DVZIC0531E;
    else
        zkn_ipc::store(&m_header->lockHeld, 1);
    zkn_ipc::store(&m_header->lockHolderPid, static_cast<int32_t>(own_pid()));
    zkn_ipc::store(&m_header->lockHolderThread,
                   static_cast<int32_t>(reinterpret_cast<uintptr_t>(reinterpret_cast<void*>(pthread_self()))));
    return st;
}

// Results of the lock calls belong through here rather than a plain test for nonzero: after
// DVZIC0531E the caller owns the lock and has to release it, or everyone else waits.
bool ZKNWorkerPool::lockFailed(unsigned long status) {
    if (status == DVZIC0531E) {
        ZKN_IFTRACE("*** Pool lock abandoned ***\n");
        return false;
    }
    return status != 0;
}

// The lock is open at 0 and held at 1. Waiting for 0 and adding 1 happen in one atomic semop, so
// two processes cannot both find it open. SEM_UNDO takes the 1 back if the holder dies.
unsigned long ZKNWorkerPool::lockPoolManager() {
    struct sembuf ops[2] = {{static_cast<unsigned short>(m_lockSemNum), 0, 0},
                            {static_cast<unsigned short>(m_lockSemNum), 1, SEM_UNDO}};
    if (m_poolSemSet == -1) return DVZIC0528E;
    if (unsigned long st = ZKNSysVSemHelper::doSemOps(m_poolSemSet, ops, 2)) return st;
    return noteLockHolder();
}

unsigned long ZKNWorkerPool::waitPoolSemaphoreAndLock(int64_t limitMs) {
    // The free-worker wait and the lock in one atomic operation: the same
    // order of effects as one after the other, one system call less. Ahead
    // of them, the liveness count taken and given back without waiting: a
    // count of 0 (the daemon's process is gone) fails the whole call at
    // once, and fails it too when the daemon ends while the call waits, as
    // the kernel tries the operations again on every change of the set.
    // That spares every question a call of its own to look at the count.
    struct sembuf ops[5] = {{static_cast<unsigned short>(kAliveSemNum), -1, IPC_NOWAIT},
                            {static_cast<unsigned short>(kAliveSemNum), 1, 0},
                            {static_cast<unsigned short>(m_freeSemNum), -1, SEM_UNDO},
                            {static_cast<unsigned short>(m_lockSemNum), 0, 0},
                            {static_cast<unsigned short>(m_lockSemNum), 1, SEM_UNDO}};
    if (m_poolSemSet == -1) return DVZIC0528E;
    // Without a liveness count the first two operations are skipped and 3 of the 5 are passed.
    // They would name a semaphore outside a set of two, and semop would then fail as a whole.
    struct sembuf* first = m_poolSemHasAlive ? ops : ops + 2;
    if (unsigned long st = ZKNSysVSemHelper::doSemOps(m_poolSemSet, first, static_cast<int>(ops + 5 - first), limitMs))
        return st;
    return noteLockHolder();
}

// The flag is cleared while the lock is still held; cleared afterwards, it could wipe the mark of
// the next holder. SEM_UNDO here cancels the adjustment recorded by the locking call, so the
// kernel changes nothing more at process end.
unsigned long ZKNWorkerPool::unlockPoolManager() {
    if (!m_poolSemsReady) return 0;
    if (m_header != nullptr) zkn_ipc::store(&m_header->lockHeld, 0);
    struct sembuf op{static_cast<unsigned short>(m_lockSemNum), -1, SEM_UNDO};
    return ZKNSysVSemHelper::doSemOps(m_poolSemSet, &op, 1);
}

unsigned long ZKNWorkerPool::unlockAndSignalPoolSemaphore() {
    if (!m_poolSemsReady) return 0;
    // Read under the lock: only holders of the lock raise the count, so it
    // cannot pass n between the reading and the raising.
    int value = 0;
    if (unsigned long st = ZKNSysVSemHelper::getValue(m_poolSemSet, m_freeSemNum, &value)) {
        // The lock is released even when the count cannot be read; the caller gets the status of
        // the failed reading.
        unlockPoolManager();
        return st;
    }
    if (m_header != nullptr) zkn_ipc::store(&m_header->lockHeld, 0);
    struct sembuf ops[2] = {{static_cast<unsigned short>(m_lockSemNum), -1, SEM_UNDO},
                            {static_cast<unsigned short>(m_freeSemNum), 1, SEM_UNDO}};
    // With 4 workers, a count of 3 sends both operations and ends at 4; a count already at 4 sends
    // just the unlock. Both happen in one call, so a waiter that needs lock and worker together
    // finds them together.
    return ZKNSysVSemHelper::doSemOps(m_poolSemSet, ops, value < m_numWorkers ? 2 : 1);
}

// Takes a free worker's count without the lock. Should the process end before giving it back,
// SEM_UNDO returns it.
unsigned long ZKNWorkerPool::waitPoolSemaphore(int64_t limitMs) {
    struct sembuf op{static_cast<unsigned short>(m_freeSemNum), -1, SEM_UNDO};
    if (m_poolSemSet == -1) return DVZIC0528E;
    return ZKNSysVSemHelper::doSemOps(m_poolSemSet, &op, 1, limitMs);
}

// Raises the count without looking at its value, so it fits only a caller that took a count
// before; otherwise the count could pass m_numWorkers.
unsigned long ZKNWorkerPool::returnFreeWorker() {
    if (!m_poolSemsReady) return 0;
    struct sembuf op{static_cast<unsigned short>(m_freeSemNum), 1, SEM_UNDO};
    return ZKNSysVSemHelper::doSemOps(m_poolSemSet, &op, 1);
}

// Reading and raising are two calls here and no lock is taken inside, so the limit of m_numWorkers
// holds only if the caller has the lock.
unsigned long ZKNWorkerPool::signalPoolSemaphore() {
    int value = 0;
    if (unsigned long st = ZKNSysVSemHelper::getValue(m_poolSemSet, m_freeSemNum, &value)) return st;
    if (value >= m_numWorkers) return 0;
    struct sembuf op{static_cast<unsigned short>(m_freeSemNum), 1, SEM_UNDO};
    return ZKNSysVSemHelper::doSemOps(m_poolSemSet, &op, 1);
}

// The records lie in shared memory, so their numbers are tested before a slice or semaphore is
// used. Both segments and the worker semaphores must be set up first, since the record is compared
// with them.
unsigned long ZKNWorkerPool::checkWorkerInfo(int i) const {
    if (i < 0 || i >= m_numWorkers || m_workerInfo == nullptr || m_workerShm == nullptr) return DVZIC0515E;
    const zkn_worker_info* r = m_workerInfo + i;
    int64_t start = zkn_ipc::load(&r->memStartOffset);
    int64_t size = zkn_ipc::load(&r->memSize);
    int32_t req = zkn_ipc::load(&r->reqSemNum);
    int32_t res = zkn_ipc::load(&r->resSemNum);
    if (size < zkn_ipc::kSliceHeadSize + 8 || !m_workerShm->contains(start, size) || (start & 3) != 0)
        return DVZIC0515E;
    // Two semaphores per worker: with 4 workers the numbers 0 to 7 pass and 8 is refused.
    if (req < 0 || res < 0 || req >= 2 * m_numWorkers || res >= 2 * m_numWorkers) return DVZIC0515E;
    // A record that still names an earlier set or segment fails here, for instance one not updated
    // after the objects were made anew.
    if (zkn_ipc::load(&r->semId) != m_workerSemSet || zkn_ipc::load(&r->shmId) != m_workerShm->getId())
        return DVZIC0515E;
    return 0;
}

// Works from the path alone, with nothing attached and no ids known. Absent objects are skipped
// and results are ignored. A process still attached keeps its memory until it detaches, while a
// waiter on a removed semaphore set is woken with an error.
void ZKNWorkerPool::cleanupPool(const char* path) {
    key_t key;
    if (ZKNSysVSharedMem::nameToKey(path, 'w', &key) == 0) {
        int id = shmget(key, 0, 0);
        if (id != -1) shmctl(id, IPC_RMID, nullptr);
    }
    if (ZKNSysVSharedMem::nameToKey(path, 'p', &key) == 0) {
        int id = shmget(key, 0, 0);
        if (id != -1) shmctl(id, IPC_RMID, nullptr);
    }
    if (ZKNSysVSharedMem::nameToKey(path, 'q', &key) == 0) {
        int id = semget(key, 0, 0);
        if (id != -1) semctl(id, 0, IPC_RMID);
    }
    if (ZKNSysVSharedMem::nameToKey(path, 'x', &key) == 0) {
        int id = semget(key, 0, 0);
        if (id != -1) semctl(id, 0, IPC_RMID);
    }
}

// SEM_UNDO makes the count fall when the calling process ends, even by SIGKILL. It has to be
// called by the daemon process itself, since a forked child does not inherit the undo, and again
// after the set is re-created.
unsigned long ZKNWorkerPool::markAlive() {
    struct sembuf op{static_cast<unsigned short>(kAliveSemNum), 1, SEM_UNDO};
    return ZKNSysVSemHelper::doSemOps(m_poolSemSet, &op, 1);
}

// True only if the count was read and is 0. A failed reading gives false, so an error is not taken
// for a dead daemon.
bool ZKNWorkerPool::peerGone() const {
    int value = 0;
    return m_poolSemSet != -1 && ZKNSysVSemHelper::getValue(m_poolSemSet, kAliveSemNum, &value) == 0 && value == 0;
}
