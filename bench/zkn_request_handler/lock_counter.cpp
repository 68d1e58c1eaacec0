// The POSIX thread library's lock entry points, defined in the program:
// each counts the call for the calling thread and hands it to the library's
// own. A mutex acquisition first tries the lock, so that one which finds it
// held is counted as contended.
#include "lock_counter.h"

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <string>

#include "call_sites.h"

namespace {

constexpr const char* kLabelPrefix = "locks: ";

thread_local uint64_t t_acquisitions = 0;
thread_local uint64_t t_contended = 0;
thread_local uint64_t t_waits = 0;
thread_local const char* t_label = nullptr;

// The frame left out of a kept stack: acquired() itself.
__attribute__((noinline)) void acquired(bool contended) {
    if (benchsites::busy()) return;
    ++t_acquisitions;
    if (contended) ++t_contended;
    if (t_label != nullptr) benchsites::keep(t_label, 1);
}

void waited() {
    if (!benchsites::busy()) ++t_waits;
}

/* One call of a lock function that counts when it took the lock. */
template <class F, class... Args>
int counted(F real, Args... args) {
    const int status = real(args...);
    if (status == 0) acquired(false);
    return status;
}

/* The library's definition after the program's; condition variables by
 * their current version (the unversioned look-up finds the old one). */
template <class F>
F next(const char* name, const char* version = nullptr) {
    void* found = version != nullptr ? dlvsym(RTLD_NEXT, name, version) : dlsym(RTLD_NEXT, name);
    if (found == nullptr) {
        fprintf(stderr, "lock counter: %s not found after the program\n", name);
        abort();
    }
    return reinterpret_cast<F>(found);
}

// Looked up on first use: a library's start-up may lock before this
// file's constructors run.
#define REAL(type, name, ...)                                               \
    static const auto real = next<type>(name __VA_OPT__(, ) __VA_ARGS__)

using MutexFn = int (*)(pthread_mutex_t*);
using MutexTimedFn = int (*)(pthread_mutex_t*, const struct timespec*);
using RwFn = int (*)(pthread_rwlock_t*);
using SpinFn = int (*)(pthread_spinlock_t*);
using SemFn = int (*)(sem_t*);
using SemTimedFn = int (*)(sem_t*, const struct timespec*);
using CondWaitFn = int (*)(pthread_cond_t*, pthread_mutex_t*);
using CondTimedFn = int (*)(pthread_cond_t*, pthread_mutex_t*, const struct timespec*);

}  // namespace

namespace benchlock {

uint64_t acquisitions() { return t_acquisitions; }
uint64_t contended() { return t_contended; }
uint64_t waits() { return t_waits; }
void recordSites(const char* label) {
    static thread_local std::string prefixed;
    prefixed = std::string(kLabelPrefix) + label;
    t_label = prefixed.c_str();
}
void stopSites() { t_label = nullptr; }
std::string siteReport(int top) { return benchsites::report(kLabelPrefix, top, "acquisitions"); }

}  // namespace benchlock

extern "C" {

int pthread_mutex_lock(pthread_mutex_t* mutex) {
    REAL(MutexFn, "pthread_mutex_lock");
    static const auto tryLock = next<MutexFn>("pthread_mutex_trylock");
    const int tried = tryLock(mutex);
    if (tried != EBUSY) {
        if (tried == 0) acquired(false);
        return tried;
    }
    const int status = real(mutex);
    if (status == 0) acquired(true);
    return status;
}

int pthread_mutex_trylock(pthread_mutex_t* mutex) {
    REAL(MutexFn, "pthread_mutex_trylock");
    return counted(real, mutex);
}

int pthread_mutex_timedlock(pthread_mutex_t* mutex, const struct timespec* until) {
    REAL(MutexTimedFn, "pthread_mutex_timedlock");
    return counted(real, mutex, until);
}

#define RWLOCK(name)                   \
    int name(pthread_rwlock_t* lock) { \
        REAL(RwFn, #name);             \
        return counted(real, lock);    \
    }
RWLOCK(pthread_rwlock_rdlock)
RWLOCK(pthread_rwlock_wrlock)
RWLOCK(pthread_rwlock_tryrdlock)
RWLOCK(pthread_rwlock_trywrlock)
#undef RWLOCK

int pthread_spin_lock(pthread_spinlock_t* lock) {
    REAL(SpinFn, "pthread_spin_lock");
    return counted(real, lock);
}

int sem_wait(sem_t* semaphore) {
    REAL(SemFn, "sem_wait");
    return counted(real, semaphore);
}

int sem_timedwait(sem_t* semaphore, const struct timespec* until) {
    REAL(SemTimedFn, "sem_timedwait");
    return counted(real, semaphore, until);
}

int pthread_cond_wait(pthread_cond_t* condition, pthread_mutex_t* mutex) {
    REAL(CondWaitFn, "pthread_cond_wait", "GLIBC_2.3.2");
    waited();
    return real(condition, mutex);
}

int pthread_cond_timedwait(pthread_cond_t* condition, pthread_mutex_t* mutex, const struct timespec* until) {
    REAL(CondTimedFn, "pthread_cond_timedwait", "GLIBC_2.3.2");
    waited();
    return real(condition, mutex, until);
}

}  // extern "C"
