// Semaphore operations. Under ThreadSanitizer an atomic it can see is
// touched around every operation: the semaphores hand slices from thread to
// thread inside one process too, and the kernel's ordering is invisible to
// the checker. Other builds leave it out: one shared counter written by
// every thread of a busy web server would only make them wait on each other.
#include "zkn/proxyif/zkn_sysv_sem_helper.h"

#include <errno.h>
#include <pthread.h>
#include <time.h>

#include <atomic>

#include "pic_msgs.h"

namespace {

#if defined(__SANITIZE_THREAD__)
#define ZKN_SEM_PUBLISH 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZKN_SEM_PUBLISH 1
#endif
#endif

#ifdef ZKN_SEM_PUBLISH
std::atomic<unsigned> g_handoff{0};
void publish() { g_handoff.fetch_add(1, std::memory_order_acq_rel); }
#else
void publish() {}
#endif

int64_t now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

int64_t ZKNSysVSemHelper::nowMs() { return now_ms(); }

unsigned long ZKNSysVSemHelper::mapError(int error) {
    switch (error) {
    case 0: return 0;
    case ENOENT: return DVZIC0523E;
    case EINTR: return DVZIC0527E;
    case EAGAIN: return DVZIC0526E;
    case ENOMEM: return DVZIC0524E;
    case EACCES:
    case EPERM: return DVZIC0535E;
    case EEXIST: return DVZIC0521E;
    case EINVAL: return DVZIC0528E;
    case EMFILE: return DVZIC0545E;
    case ENOSPC: return DVZIC0525E;
    case EIDRM: return DVZIC0522E;
    default: return DVZIC0529E;
    }
}

unsigned long ZKNSysVSemHelper::doSemOps(int set, struct sembuf* operations, int count, int64_t limitMs) {
    if (set == -1) return 0;
    publish();
    const int64_t start = limitMs > 0 ? now_ms() : 0;
    const int64_t deadline = start + limitMs;
    for (bool first = true;; first = false) {
        int rc;
        if (limitMs > 0) {
            int64_t left = first ? limitMs : deadline - now_ms();
            if (left <= 0) return DVZIC0526E;
            timespec ts{static_cast<time_t>(left / 1000), static_cast<long>((left % 1000) * 1000000)};
            rc = semtimedop(set, operations, static_cast<size_t>(count), &ts);
        } else {
            rc = semop(set, operations, static_cast<size_t>(count));
        }
        if (rc == 0) break;
        if (errno == EINTR) {
            pthread_testcancel();
            continue;
        }
        return mapError(errno);
    }
    publish();
    return 0;
}

unsigned long ZKNSysVSemHelper::wait(int set, int number, int count, int64_t limitMs) {
    struct sembuf op{static_cast<unsigned short>(number), static_cast<short>(-count), 0};
    if (set == -1) return DVZIC0528E;
    return doSemOps(set, &op, 1, limitMs);
}

unsigned long ZKNSysVSemHelper::signal(int set, int number, int count) {
    struct sembuf op{static_cast<unsigned short>(number), static_cast<short>(count), 0};
    if (set == -1) return DVZIC0528E;
    return doSemOps(set, &op, 1);
}

unsigned long ZKNSysVSemHelper::setValue(int set, int number, int value) {
    if (set == -1) return 0;
    publish();
    if (semctl(set, number, SETVAL, value) == -1) return mapError(errno);
    return 0;
}

unsigned long ZKNSysVSemHelper::getValue(int set, int number, int* value) {
    int v = semctl(set, number, GETVAL);
    if (v == -1) return mapError(errno);
    *value = v;
    return 0;
}

unsigned long ZKNSysVSemHelper::destroySemSet(int set) {
    if (set == -1) return 0;
    if (semctl(set, 0, IPC_RMID) == -1) return mapError(errno);
    return 0;
}
