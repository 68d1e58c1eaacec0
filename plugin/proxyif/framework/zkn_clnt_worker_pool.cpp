// Taking and returning workers on the plug-in's side, and the refresh after
// the daemon re-created the pool.
#include "zkn/proxyif/zkn_clnt_worker_pool.h"

#include <time.h>
#include <unistd.h>

#include "pic_msgs.h"
#include "zkn/proxyif/zkn_proxyif_log.h"
#include "zkn/proxyif/zkn_sysv_sem_helper.h"

namespace {

int32_t now_s() { return static_cast<int32_t>(time(nullptr)); }

int64_t now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}


}  // namespace

unsigned long ZKNClntWorkerPool::initialize() {
    m_users = 0;
    m_refreshing = false;
    if (unsigned long st = initPoolSemaphores(false, false)) return st;
    if (unsigned long st = initPoolMgrShm(false, false, nullptr)) return st;
    if (unsigned long st = initWorkerSemaphores(false, false)) return st;
    if (unsigned long st = initWorkerShm(false, false, nullptr)) return st;
    unsigned long st = lockPoolManager();
    if (lockFailed(st)) return st;
    if (ZKNProxyIFLog::passes(7)) {
        ZKN_IFTRACE("Pool Manager info...\nRef = %p\nVersion %d%d\nServer Name %.60s\nnumWorkers = %d\nsemId = %d\n"
                    "lockNum = %d\nsemNum = %d\nState List Ref = %p\n",
                    static_cast<void*>(m_header), m_header->versionMajor, m_header->versionMinor,
                    m_header->serverName, m_numWorkers, m_header->semSetId, m_header->lockNum, m_header->semNum,
                    static_cast<void*>(m_stateList));
        ZKN_IFTRACE("State List -->");
        for (int i = 0; i < m_numWorkers; ++i) ZKN_IFTRACE("%s", zkn_ipc::stateName(getState(i)));
        ZKN_IFTRACE(" <-- End of State List\n");
    }
    return unlockPoolManager();
}

void ZKNClntWorkerPool::leave() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only a refresh waits for the users to go.
    if (--m_users == 0 && m_refreshing) m_cond.notify_all();
}

unsigned long ZKNClntWorkerPool::getFreeWorker(ZKNClntWorkerBuffer* worker, int64_t limitMs, int* generation) {
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait(lock, [this] { return !m_refreshing; });
        ++m_users;
        *generation = m_generation;
    }
    int64_t deadline = limitMs > 0 ? now_ms() + limitMs : 0;
    int tries = 0;
    for (;;) {
        int64_t left = 0;
        if (limitMs > 0 && (left = deadline - now_ms()) <= 0) {
            leave();
            return DVZIC0526E;
        }
        // Waited in slices: workers a dead daemon left taken never come
        // back, and its end is seen at the next slice, not at the limit.
        const int64_t slice = left > 0 && left < kLivenessSliceMs ? left : kLivenessSliceMs;
        ZKN_IFTRACE("Waiting on pool semaphore...\n");
        // A set removed under the call (0x35f0220a) belongs to a daemon
        // that is gone or re-creating the pool: the whole pool is attached
        // again by the refresh the caller runs. The pool set alone would
        // not do: the records a new daemon fills name its new worker set,
        // which this process would refuse for every later question.
        unsigned long st = waitPoolSemaphoreAndLock(slice);
        if (st == DVZIC0526E) {
            if (peerGone()) {
                leave();
                return DVZIC0547E;
            }
            continue;
        }
        if (lockFailed(st)) {
            leave();
            return st;
        }
        int32_t now = now_s();
        int taken = -1;
        for (int i = 0; i < m_numWorkers && taken < 0; ++i) {
            if (getState(i) != ZKN_WORKER_FREE) continue;
            zkn_worker_info* r = getWorkerInfo(i);
            // A worker given up or cleaned, or one whose answer was never
            // collected, may still hold an answer post.
            bool mayBePosted = zkn_ipc::load(&r->cleaned) != 0;
            if (zkn_ipc::load(&r->inUse) != 0) {
                mayBePosted = true;
                if (now - zkn_ipc::load(&r->timeStamp) <= 30) continue;
                // An answer nobody collected for 30 seconds: its thread died.
                zkn_ipc::store(&r->cleaned, 0);
                zkn_ipc::store(&r->inUse, 0);
                zkn_ipc::store(&r->timeStamp, 0);
                signalPoolSemaphore();
            }
            // A record that points outside the segments is refused, not used.
            if (checkWorkerInfo(i) != 0 || worker->initialize(r, m_workerShm) != 0) {
                unlockAndSignalPoolSemaphore();
                leave();
                return DVZIC0515E;
            }
            worker->setResultMayBePosted(mayBePosted);
            setState(i, ZKN_WORKER_TAKEN);
            ZKN_IFTRACE("Client %d using worker %d\n", static_cast<int>(m_pid), i);
            zkn_ipc::store(&r->inUse, 1);
            zkn_ipc::store(&r->cleaned, 0);
            zkn_ipc::store(&r->timeStamp, now);
            taken = i;
        }
        if (taken >= 0) {
            unlockPoolManager();
            return 0;
        }
        // No usable worker after all: the count goes back with the lock.
        st = unlockAndSignalPoolSemaphore();
        if (st != 0) {
            leave();
            return st;
        }
        // Counted free but none usable: answers a dead daemon posted and
        // nobody collected hold them, and nothing will free them in time.
        if (peerGone()) {
            leave();
            return DVZIC0547E;
        }
        if (++tries % 500 == 0) {
            sleep(1);
            tries = 0;
        }
    }
}

unsigned long ZKNClntWorkerPool::replaceWorker(ZKNClntWorkerBuffer* worker, bool abandon, bool uncollected) {
    zkn_worker_info* record = worker->record();
    const int id = worker->id();
    // The common end: the daemon answered, freed the worker before posting
    // (still marked in use), and the answer was taken. Nobody else changes
    // such a record (the cleaner looks only at taken workers, a taker only
    // at free ones not in use or left for 30 seconds), so it is handed back
    // without the pool lock: the record first, then the free-worker count
    // this question took. A worker someone already gave back (not in use)
    // goes the locked way, which never raises the count past n.
    if (!abandon && !uncollected && record != nullptr && id >= 0 && id < m_numWorkers &&
        getState(id) == ZKN_WORKER_FREE && zkn_ipc::load(&record->cleaned) == 0 &&
        zkn_ipc::load(&record->inUse) != 0) {
        // Only the mark: a worker out of use is never judged by its time
        // stamp, and a taker sets a new one.
        __atomic_store_n(&record->inUse, 0, __ATOMIC_RELEASE);
        unsigned long st = returnFreeWorker();
        leave();
        return st;
    }
    unsigned long st = lockPoolManager();
    if (lockFailed(st)) {
        leave();
        return st;
    }
    zkn_worker_info* r = worker->record();
    int i = worker->id();
    if (i >= 0 && i < m_numWorkers) {
        int32_t state = getState(i);
        if (abandon && state == ZKN_WORKER_TAKEN) {
            // The daemon may still answer: nobody may take the worker until
            // its thread has finished with it and found it given up.
            setState(i, ZKN_WORKER_CLEANED);
            zkn_ipc::store(&r->cleaned, 1);
            zkn_ipc::store(&r->timeStamp, now_s());
        } else {
            // Answered (a late answer's post is cleared by the next taker).
            if (state == ZKN_WORKER_TAKEN) {
                setState(i, ZKN_WORKER_FREE);
            } else if (state == ZKN_WORKER_FREE && zkn_ipc::load(&r->cleaned) == 1) {
                ZKN_IFTRACE_L(0, "Replacing cleaned worker %d: Cleaned: %d, Replaced: %ld", i,
                              zkn_ipc::load(&r->timeStamp), static_cast<long>(time(nullptr)));
                zkn_ipc::store(&r->cleaned, 0);
            }
            // The answer may still be posted: the next taker clears it.
            if (uncollected && (state == ZKN_WORKER_TAKEN || state == ZKN_WORKER_FREE))
                zkn_ipc::store(&r->cleaned, 1);
            zkn_ipc::store(&r->timeStamp, 0);
            zkn_ipc::store(&r->inUse, 0);
        }
    }
    st = unlockAndSignalPoolSemaphore();
    leave();
    return st;
}

bool ZKNClntWorkerPool::refresher(int generation) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A thread that saw the old objects after another thread had already
    // taken the new ones asks again without a second refresh.
    if (m_refreshing || m_generation != generation) return false;
    m_refreshing = true;
    return true;
}

void ZKNClntWorkerPool::waitRefresh() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cond.wait(lock, [this] { return !m_refreshing; });
}

unsigned long ZKNClntWorkerPool::refresh() {
    ++m_refreshes;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait(lock, [this] { return m_users == 0; });
    }
    // The daemon re-creates the objects one after the other and fills the
    // header under the pool lock last: the pool is taken over only once the
    // header names the sets attached.
    unsigned long st = 0;
    // A daemon that is starting again gets a while to finish.
    int64_t deadline = now_ms() + (m_refreshLimitMs > 5000 ? m_refreshLimitMs : 5000);
    for (int attempt = 0; attempt == 0 || now_ms() < deadline; ++attempt) {
        if (attempt > 0) usleep(20000);
        st = initPoolSemaphores(false, true);
        if (st != 0) continue;
        st = lockPoolManager();
        if (lockFailed(st)) continue;
        // The worker semaphore set is sized by n, which the header gives.
        st = initPoolMgrShm(false, true, nullptr);
        if (st == 0) st = initWorkerSemaphores(false, true);
        if (st == 0) st = initWorkerShm(false, true, nullptr);
        if (st == 0 && (zkn_ipc::load(&m_header->semSetId) != m_poolSemSet ||
                        zkn_ipc::load(&getWorkerInfo(0)->semId) != m_workerSemSet))
            st = DVZIC0528E;
        unlockPoolManager();
        if (st == 0) break;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_generation;
    m_refreshing = false;
    m_cond.notify_all();
    return st;
}

unsigned long ZKNClntWorkerPool::shutdown() {
    ZKN_IFTRACE("Detaching from worker shared memory...\n");
    if (m_workerShm != nullptr) {
        m_workerShm->detach();
        delete m_workerShm;
        m_workerShm = nullptr;
    }
    if (m_poolMgrShm != nullptr) {
        m_poolMgrShm->detach();
        delete m_poolMgrShm;
        m_poolMgrShm = nullptr;
    }
    m_header = nullptr;
    m_stateList = nullptr;
    m_workerInfo = nullptr;
    return 0;
}
