// Keeps the low descriptor numbers free: new descriptors are moved above a
// configured minimum, and a small set of locks bounds how many threads are
// between creating a descriptor and moving it.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>

#include "webcore/kvw_fd.h"
#include "webcore/webmsg.h"
#include "wyt_msgs.h"

namespace {

struct LockSet {
    pthread_mutex_t* mutexes;
    unsigned count;
};

std::atomic<int> g_min_sock{0};
std::atomic<LockSet*> g_locks{nullptr};
std::atomic<unsigned> g_next_lock{0};

}  // namespace

extern "C" {

void kvw_fd_set_min_sock(int minimum, int count) {
    if (minimum < 0) minimum = 0;
    if (minimum > 0) {
        auto* set = new LockSet;
        set->count = count > 0 ? static_cast<unsigned>(count) : 1;
        set->mutexes = new pthread_mutex_t[set->count];
        for (unsigned i = 0; i < set->count; ++i) pthread_mutex_init(&set->mutexes[i], nullptr);
        // A previous set is left alone (not destroyed): a thread may still
        // hold one of its locks.
        g_locks.store(set);
    }
    g_min_sock.store(minimum);
}

int kvw_fd_get_min_sock(void) {
    return g_min_sock.load();
}

int kvw_fd_raise(int fd) {
    const int minimum = g_min_sock.load();
    if (fd < 0 || fd >= minimum) return fd;
    // The copy keeps the original's close-on-exec flag (plain F_DUPFD would drop it).
    const int fdflags = fcntl(fd, F_GETFD);
    const bool cloexec = fdflags >= 0 && (fdflags & FD_CLOEXEC) != 0;
    int raised = fcntl(fd, cloexec ? F_DUPFD_CLOEXEC : F_DUPFD, minimum);
    if (raised < 0) {
        KV_SVC_MSG(webcore_svc_handle, wyt_s_socket, svc_c_sev_error, QNFYT1050E, errno);
        return fd;
    }
    if (close(fd) != 0)
        KV_SVC_MSG(webcore_svc_handle, wyt_s_socket, svc_c_sev_error, QNFYT1057E, errno);
    return raised;
}

pthread_mutex_t* kvw_fd_limit_lock(void) {
    if (g_min_sock.load() == 0) return nullptr;
    LockSet* set = g_locks.load();
    if (set == nullptr) return nullptr;
    pthread_mutex_t* m =
        &set->mutexes[g_next_lock.fetch_add(1, std::memory_order_relaxed) % set->count];
    pthread_mutex_lock(m);
    return m;
}

void kvw_fd_limit_unlock(pthread_mutex_t* mutex) {
    if (mutex != nullptr) pthread_mutex_unlock(mutex);
}

}  // extern "C"
