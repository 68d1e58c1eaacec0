/* Byte layout of the two shared segments of the plug-in/proxy interface and
 * the loads and stores both sides use on them. Every field is a 32-bit
 * integer in host order; the peer is another process, so every access goes
 * through an atomic load or store (relaxed: the semaphores order them).
 * The semaphore sets: 'x' two per worker (request, result); 'q' the
 * pool-manager lock, the free-worker count and, beyond the two the layout
 * names, the daemon's liveness count (why: zkn_worker_pool.h). */
#ifndef ZKN_IPC_LAYOUT_H
#define ZKN_IPC_LAYOUT_H

#include <stddef.h>
#include <stdint.h>

struct zkn_pool_mgr_buffer {
    int32_t versionMajor;
    int32_t versionMinor;
    char serverName[60];
    int32_t semSetId;
    int32_t lockNum;
    int32_t semNum;
    int32_t lockHeld;
    int32_t lockHolderPid;
    int32_t lockHolderThread;
    int32_t numWorkers;
    int32_t workerBufSize;
};

struct zkn_worker_info {
    int32_t id;
    int32_t inUse;
    int32_t cleaned;
    int32_t timeStamp;
    int32_t shmId;
    int32_t memStartOffset;
    int32_t memSize;
    int32_t semId;
    int32_t reqSemNum;
    int32_t resSemNum;
};

struct zkn_worker_buffer {
    int32_t id;
    int32_t reserved;
    int32_t reqType;
    int32_t reqLength;
    int32_t reqOffset;
    int32_t resType;
    int32_t resLength;
    int32_t resOffset;
};

static_assert(sizeof(zkn_pool_mgr_buffer) == 100, "pool-manager header is 100 bytes");
static_assert(offsetof(zkn_pool_mgr_buffer, semSetId) == 68, "semSetId at 68");
static_assert(sizeof(zkn_worker_info) == 40, "worker record is 40 bytes");
static_assert(sizeof(zkn_worker_buffer) == 32, "slice head is 32 bytes");

enum zkn_worker_state { ZKN_WORKER_TAKEN = 0, ZKN_WORKER_FREE = 1, ZKN_WORKER_CLEANED = 2 };

namespace zkn_ipc {

constexpr int kPoolHeaderSize = 100;
constexpr int kWorkerInfoSize = 40;
constexpr int kSliceHeadSize = 32;
/* What the pool-manager segment is requested with beyond its records. */
constexpr int kPoolMgrSlack = 256;

inline int32_t load(const int32_t* p) { return __atomic_load_n(p, __ATOMIC_RELAXED); }
inline void store(int32_t* p, int32_t v) { __atomic_store_n(p, v, __ATOMIC_RELAXED); }

/* The slice head's reserved word carries the asker's ticket and the
 * daemon's echo of it, so that an answer is known to be to this question.
 * A ticket is a multiple of 4; the daemon's echo sets kAnswered. An asker
 * that marks its question with kAskerSpins in resLength (the field is the
 * asker's to zero, and no daemon reads it before writing the answer) first
 * watches the word for the echo and, only when it has not come, sets
 * kAskerAsleep on its ticket with a compare-and-swap before it sleeps on
 * the result semaphore. The daemon answers such a question, once the
 * worker is free again, by a compare-and-swap of the ticket into ticket |
 * kAnswered | kAskerAsleep, and posts only when the ticket said that the
 * asker sleeps: an answer that comes while the asker watches costs neither
 * side a semaphore call. A question without the mark (an asker that always
 * sleeps) gets ticket | kAnswered before the worker is freed and a post
 * after, as does every question a daemon without the exchange answers; an
 * asker that watches tells that echo by its missing kAskerAsleep bit and
 * waits for the post. */
constexpr int32_t kAnswered = 1;
constexpr int32_t kAskerAsleep = 2;
constexpr int32_t kAskerSpins = -1;

inline int poolMgrSize(int workers) { return kPoolHeaderSize + kPoolMgrSlack + (4 + kWorkerInfoSize) * workers; }
inline int workerSegSize(int workers, int workerSize) { return workers * (workerSize + kSliceHeadSize); }
inline int32_t roundUp4(int32_t v) { return (v + 3) & ~3; }

const char* stateName(int32_t state);
/* The text of a status for message inserts. */
const char* statusText(unsigned long status, char* buffer, size_t size);

}  // namespace zkn_ipc

#endif
