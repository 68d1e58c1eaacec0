// Creating, adopting and sweeping the pool on the daemon's side.
#include "zkn/proxyif/zkn_svr_worker_pool.h"

#include <string.h>
#include <time.h>

#include "pic_msgs.h"
#include "zkn/proxyif/zkn_proxyif_log.h"
#include "zkn/proxyif/zkn_sysv_sem_helper.h"

namespace {


}  // namespace

unsigned long ZKNSvrWorkerPool::recreateSemaphores(char which) {
    bool pool = which == 'q';
    // Only a set of our own is removed: semGet checks creator and mode.
    int set = -1;
    if (unsigned long st = semGet(which, 0, false, &set)) return st;
    if (pool) {
        ZKN_IFTRACE("Destroying pool semaphores...\n");
        m_poolSemSet = set;
        ZKN_IFTRACE("Recreating pool semaphores...\n");
        return initPoolSemaphores(true, true, 0);
    }
    ZKN_IFTRACE("Destroying worker semaphores...\n");
    m_workerSemSet = set;
    ZKN_IFTRACE("Recreating worker semaphores...\n");
    return initWorkerSemaphores(true, true);
}

unsigned long ZKNSvrWorkerPool::createFresh() {
    if (m_poolMgrShm != nullptr) m_poolMgrShm->destroy();
    if (m_workerShm != nullptr) m_workerShm->destroy();
    m_numWorkers = 0;
    return 0;
}

unsigned long ZKNSvrWorkerPool::initialize(int workers, int workerSize) {
    if (workers <= 0 || workerSize <= 0) return DVZIC0515E;
    m_numWorkers = workers;
    m_workerSize = workerSize;
    m_workerSegSize = zkn_ipc::workerSegSize(workers, workerSize);
    m_poolMgrSize = zkn_ipc::poolMgrSize(workers);
    m_adopted = false;

    // No plug-in thread takes a worker before the header and records are
    // filled: the free-worker count opens at the end, under the lock.
    unsigned long st = initPoolSemaphores(true, false, 0);
    if (st == DVZIC0521E) st = recreateSemaphores('q');
    // Plug-ins see this process's end at once instead of waiting out
    // every question it will never answer.
    if (st == 0) st = markAlive();
    if (st != 0) return st;
    st = lockPoolManager();
    if (lockFailed(st)) {
        destroyPoolSemaphores();
        return st;
    }

    bool poolCreated = false;
    bool workerCreated = false;
    // What this start made goes again when it fails; nothing it found does.
    auto undo = [&](unsigned long status) {
        if (workerCreated && m_workerShm != nullptr) m_workerShm->destroy();
        if (poolCreated && m_poolMgrShm != nullptr) m_poolMgrShm->destroy();
        if (m_workerSemsReady) destroyWorkerSemaphores();
        unlockPoolManager();
        destroyPoolSemaphores();
        return status;
    };
    st = initPoolMgrShm(true, false, &poolCreated);
    if (st != 0) return undo(st);
    if (!poolCreated) {
        int32_t adoptedSize = zkn_ipc::load(&m_header->workerBufSize);
        if (adoptedSize != m_workerSize && adoptedSize > 0) {
            ZKN_IFTRACE("Previous shutdown was not clean...\n");
            ZKN_IFTRACE("Adjusting worker buf size to %d\n", adoptedSize);
            m_workerSize = adoptedSize;
        }
        m_workerSegSize = zkn_ipc::workerSegSize(m_numWorkers, m_workerSize);
    }
    st = initWorkerSemaphores(true, false);
    if (st == DVZIC0521E) st = recreateSemaphores('x');
    if (st == 0) st = initWorkerShm(true, false, &workerCreated);
    if (st != 0) return undo(st);
    // Objects of an earlier run beside new ones cannot describe one pool:
    // remove what was adopted and make all four anew.
    bool mixed = poolCreated != workerCreated ||
                 (!workerCreated && m_workerShm->size() < m_workerSegSize);
    if (mixed) {
        ZKN_IFTRACE("Previous shutdown was not clean...\n");
        createFresh();
        m_numWorkers = workers;
        m_workerSize = workerSize;
        m_workerSegSize = zkn_ipc::workerSegSize(workers, workerSize);
        st = initWorkerSemaphores(true, true);
        if (st == 0) st = initPoolMgrShm(true, true, &poolCreated);
        if (st == 0) st = initWorkerShm(true, true, &workerCreated);
        if (st != 0) return undo(st);
    }
    // Open the pool: n free workers (n of an adopted header).
    ZKNSysVSemHelper::setValue(m_poolSemSet, 1, m_numWorkers);
    m_adopted = !poolCreated;
    fill(poolCreated, workerCreated, true, true);
    unlockPoolManager();
    return 0;
}

void ZKNSvrWorkerPool::fill(bool poolCreated, bool workerCreated, bool, bool) {
    using zkn_ipc::store;
    int32_t slice = m_workerSize + zkn_ipc::kSliceHeadSize;
    if (poolCreated) {
        store(&m_header->versionMajor, 1);
        store(&m_header->versionMinor, 0);
        memcpy(m_header->serverName, m_guard.poolName(), 60);
        store(&m_header->lockNum, 0);
        store(&m_header->semNum, 1);
        store(&m_header->numWorkers, m_numWorkers);
        store(&m_header->workerBufSize, m_workerSize);
        ZKN_IFTRACE("Manager Info\nversion major = %d\nversion minor = %d\nsemSetId = %d\nnumber of workers = %d\n"
                    "worker buf size = %d\n**************\n",
                    1, 0, m_poolSemSet, m_numWorkers, m_workerSize);
    }
    store(&m_header->semSetId, m_poolSemSet);
    store(&m_header->lockHeld, 1);  // this thread holds it
    for (int i = 0; i < m_numWorkers; ++i) {
        zkn_worker_info* r = getWorkerInfo(i);
        setState(i, ZKN_WORKER_FREE);
        store(&r->inUse, 0);
        store(&r->cleaned, 0);
        store(&r->timeStamp, 0);
        store(&r->semId, m_workerSemSet);
        if (poolCreated) {
            store(&r->id, i);
            store(&r->shmId, m_workerShm->getId());
            store(&r->memStartOffset, i * slice);
            store(&r->memSize, slice);
            store(&r->reqSemNum, 2 * i);
            store(&r->resSemNum, 2 * i + 1);
            ZKN_IFTRACE("Worker Info Buffer for worker %d\nsemId = %d\nreqNum = %d\nresNum = %d\nshmId = %d\n"
                        "shmSize = %d\nshmStartOffset = %d\n*****************\n",
                        i, m_workerSemSet, 2 * i, 2 * i + 1, m_workerShm->getId(), slice, i * slice);
        }
        if (workerCreated) {
            auto* head = reinterpret_cast<zkn_worker_buffer*>(m_workerShm->base() + i * slice);
            store(&head->id, i);
            store(&head->reserved, 0);
            store(&head->reqLength, 0);
            store(&head->reqOffset, 0);
            store(&head->resLength, 0);
            store(&head->resOffset, 0);
        }
    }
}

unsigned long ZKNSvrWorkerPool::getWorker(int i, ZKNSvrWorkerBuffer* worker) {
    if (unsigned long st = checkWorkerInfo(i)) return st;
    return worker->initialize(getWorkerInfo(i), m_workerShm);
}

unsigned long ZKNSvrWorkerPool::cleanupExpiredWorkers(int64_t maxLifetime) {
    unsigned long st = lockPoolManager();
    if (lockFailed(st)) return st;
    int32_t now = static_cast<int32_t>(time(nullptr));
    lockState();
    for (int i = 0; i < m_numWorkers; ++i) {
        zkn_worker_info* r = getWorkerInfo(i);
        int32_t inUse = zkn_ipc::load(&r->inUse);
        int32_t stamp = zkn_ipc::load(&r->timeStamp);
        if (getState(i) != ZKN_WORKER_TAKEN || inUse == 0 || now - stamp <= maxLifetime) continue;
        ZKN_IFTRACE_L(2, "Cleaning worker %d. Cleaned: %ld, Taken: %d", i, static_cast<long>(now), stamp);
        if (inUse == 2) {
            setState(i, ZKN_WORKER_CLEANED);
            zkn_ipc::store(&r->timeStamp, now);
            zkn_ipc::store(&r->cleaned, 1);
            ZKNSysVSemHelper::signal(m_workerSemSet, 2 * i + 1, 1);
        } else {
            setState(i, ZKN_WORKER_FREE);
            zkn_ipc::store(&r->inUse, 0);
            signalPoolSemaphore();
        }
    }
    unlockState();
    unlockPoolManager();
    return 0;
}

unsigned long ZKNSvrWorkerPool::shutdown() {
    unsigned long st = lockPoolManager();
    if (lockFailed(st)) return st;
    destroyWorkerSemaphores();
    destroyWorkerShm();
    destroyPoolMgrShm();
    unlockPoolManager();
    destroyPoolSemaphores();
    return 0;
}
