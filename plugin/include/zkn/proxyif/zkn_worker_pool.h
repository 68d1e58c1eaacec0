/* The pool of worker buffers as both sides see it: the four IPC objects,
 * the pool-manager header, state list and worker records, and the
 * pool-manager lock. The plug-in's and the daemon's pools derive from it.
 *
 * The pool semaphore set ('q') holds three semaphores where the interface's
 * layout has two: 0 the pool-manager lock, 1 the free-worker count, and 2
 * the daemon's liveness count, a deliberate addition. The daemon raises
 * semaphore 2 once with SEM_UNDO, so the kernel takes it back to 0 the
 * moment the daemon's process ends, however it ends (SIGKILL and crashes
 * too); a plug-in thread's call that takes a worker looks at it too, and
 * fails its question at once instead of waiting out an answer that will
 * never come. Nothing the
 * two-semaphore layout holds tells that as surely: the creator pid of a
 * segment tried with kill(pid, 0) is fooled by a reused pid and means
 * nothing across pid namespaces, and the undo entries of the lock and the
 * count leave no trace a reader can see. Both directions stay compatible:
 * a peer that knows only semaphores 0 and 1 attaches with count 0 and never
 * touches the third, and a two-semaphore set made by such a daemon is
 * attached here too, its liveness then unknown (peerGone() false), so
 * questions wait out their time-outs as they would without it. */
#ifndef ZKN_WORKER_POOL_H
#define ZKN_WORKER_POOL_H

#include <stdint.h>
#include <sys/types.h>

#include "zkn/proxyif/zkn_ipc_guard.h"
#include "zkn/proxyif/zkn_ipc_layout.h"
#include "zkn/proxyif/zkn_sysv_shared_mem.h"

class ZKNWorkerPool {
public:
    explicit ZKNWorkerPool(const ZKNIPCGuard& guard);
    virtual ~ZKNWorkerPool();
    ZKNWorkerPool(const ZKNWorkerPool&) = delete;
    ZKNWorkerPool& operator=(const ZKNWorkerPool&) = delete;

    /* A new set's free-worker count is n, or freeCount when that is given:
     * a daemon that is still filling the pool opens it with 0. */
    unsigned long initPoolSemaphores(bool create, bool reinit, int freeCount = -1);
    unsigned long initWorkerSemaphores(bool create, bool reinit);
    unsigned long createOrAttachShm(ZKNSysVSharedMem* segment, char letter, int32_t size, bool create,
                                    bool* created);
    unsigned long initPoolMgrShm(bool create, bool reinit, bool* created);
    unsigned long initWorkerShm(bool create, bool reinit, bool* created);
    unsigned long destroyPoolSemaphores();
    unsigned long destroyWorkerSemaphores();
    unsigned long destroyPoolMgrShm();
    unsigned long destroyWorkerShm();

    /* 0x35f02213 when the last holder died holding it: still locked. */
    unsigned long lockPoolManager();
    unsigned long unlockPoolManager();
    /* Waits for a free worker and takes the lock at once. With the
     * liveness count the same call fails at once (0x35f0220e, and
     * peerGone() then says so) when the daemon is gone, before and while
     * it waits. */
    unsigned long waitPoolSemaphoreAndLock(int64_t limitMs);
    /* Gives a worker's count back (never past n) and releases the lock. */
    unsigned long unlockAndSignalPoolSemaphore();
    unsigned long waitPoolSemaphore(int64_t limitMs = 0);
    unsigned long signalPoolSemaphore();
    /* Gives back the free-worker count a taker took, without the lock. */
    unsigned long returnFreeWorker();
    /* The daemon raises the pool set's liveness count once, undone by the
     * kernel when its process ends however it ends. */
    unsigned long markAlive();
    /* True only when the set says for certain that the daemon that made it
     * is gone (a set from before the liveness count says nothing). One
     * system call. */
    bool peerGone() const;
    /* The pool set's semaphores: lock 0, free-worker count 1, liveness 2
     * (the third is ours, see the top of this file). */
    static constexpr int kAliveSemNum = 2;

    zkn_worker_info* getWorkerInfo(int i) const { return m_workerInfo + i; }
    int32_t* getStateList() const { return m_stateList; }
    int32_t getState(int i) const { return zkn_ipc::load(m_stateList + i); }
    void setState(int i, int32_t state) { zkn_ipc::store(m_stateList + i, state); }
    int32_t numWorkers() const { return m_numWorkers; }
    zkn_pool_mgr_buffer* header() const { return m_header; }
    ZKNSysVSharedMem* poolMgrShm() const { return m_poolMgrShm; }
    ZKNSysVSharedMem* workerShm() const { return m_workerShm; }
    int poolSemSet() const { return m_poolSemSet; }
    int workerSemSet() const { return m_workerSemSet; }
    const ZKNIPCGuard& guard() const { return m_guard; }
    const char* path() const { return m_guard.path(); }

    /* Checks worker record i against both segments and the semaphore set:
     * the peer wrote it. 0x35f02203 when it points outside. */
    unsigned long checkWorkerInfo(int i) const;

    /* Removes the four objects of a path, ignoring errors. */
    static void cleanupPool(const char* path);

protected:
    /* Header fields and records are usable only once n fits the segment. */
    unsigned long bindPoolMgr(bool created);
    unsigned long semGet(char letter, int count, bool create, int* set, int* size = nullptr);
    unsigned long noteLockHolder();
    /* A lock left by a dead holder is traced and taken; true for any other
     * failure. */
    static bool lockFailed(unsigned long status);

    const ZKNIPCGuard& m_guard;
    ZKNSysVSharedMem* m_poolMgrShm = nullptr;
    zkn_pool_mgr_buffer* m_header = nullptr;
    int32_t* m_stateList = nullptr;
    zkn_worker_info* m_workerInfo = nullptr;
    ZKNSysVSharedMem* m_workerShm = nullptr;
    int32_t m_numWorkers = 0;
    int32_t m_poolMgrSize = 0;
    int32_t m_workerSegSize = 0;
    int32_t m_workerSize = 0;
    bool m_poolSemsReady = false;
    bool m_workerSemsReady = false;
    int m_poolSemSet = -1;
    bool m_poolSemHasAlive = false;  // the pool set holds the liveness count
    int m_workerSemSet = -1;
    int m_freeSemNum = 1;
    int m_lockSemNum = 0;
    pid_t m_pid = 0;
};

#endif
