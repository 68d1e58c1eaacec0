// Thread start, sleeping and deadlines.
#include "webcore/dvwthread.h"

#include <cerrno>
#include <cstdlib>
#include <new>

#include "kv/fiber/may_block.h"
#include "kv/kv_trace.h"

namespace {

constexpr long kNanosPerSecond = 1000000000L;

// Allocated by dvwthread_create_ and owned by the new thread once pthread_create succeeds;
// thread_end frees it.
struct StartRecord {
    const char* file;
    int line;
    dvwthread_routine_t routine;
    void* arg;
};

pthread_once_t g_trace_once = PTHREAD_ONCE_INIT;
// Written once under g_trace_once before the first thread is created here. NULL after a failed
// registration, which simply turns tracing off.
kv_trace_component_public* g_thread_trace = nullptr;

void register_thread_trace() {
    kv_trace_component_public* handle = nullptr;
    unsigned long st = kv_trace_register_component("kvweb.thread", &handle);
    // The component name may have been registered elsewhere in the process; then its existing
    // handle is shared.
    if (st == KV_TRACE_S_ALREADY_REGISTERED) st = kv_trace_get_handle("kvweb.thread", &handle);
    g_thread_trace = st == KV_TRACE_S_OK ? handle : nullptr;
}

// Level 8 is what the start and end traces use, so the test has to let 8 through.
bool tracing_threads() { return g_thread_trace != nullptr && g_thread_trace->level > 7; }

void thread_end(void* arg) {
    auto* record = static_cast<StartRecord*>(arg);
    if (tracing_threads()) {
        kv_trace(g_thread_trace, record->file, record->line, 8, "Thread end: %p",
                 reinterpret_cast<void*>(pthread_self()));
    }
    delete record;
}

extern "C" void* dvwthread_start(void* arg) {
    auto* record = static_cast<StartRecord*>(arg);
    if (tracing_threads()) {
        kv_trace(g_thread_trace, record->file, record->line, 8, "Thread start: %p",
                 reinterpret_cast<void*>(pthread_self()));
    }
    void* result = nullptr;
    // As a cleanup handler, thread_end also runs when the routine calls pthread_exit or is
    // cancelled, so the record is freed on those ways out too. Push and pop are macros that form
    // one block, which is why result is declared outside it.
    pthread_cleanup_push(thread_end, record);
    result = record->routine(record->arg);
    pthread_cleanup_pop(1);
    return result;
}

// The sleepers' mutex and condition variable: nothing signals it, a sleeper
// only waits for its deadline. The monotonic clock keeps changes of the
// wall clock from stretching or cutting a sleep.
pthread_mutex_t g_sleep_mutex = PTHREAD_MUTEX_INITIALIZER;
// Cannot be initialised statically, since the monotonic clock has to be set through an attribute.
pthread_cond_t g_sleep_condition;
pthread_once_t g_sleep_once = PTHREAD_ONCE_INIT;

void init_sleep_condition() {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&g_sleep_condition, &attr);
    pthread_condattr_destroy(&attr);
}

// Accepts a nanosecond part of a second or more, because dvwthread_add_interval_np carries it
// over.
bool valid_interval(const struct timespec* interval) {
    return interval != nullptr && interval->tv_sec >= 0 && interval->tv_nsec >= 0;
}

}  // namespace

extern "C" {

// On failure the attribute object is already destroyed, and the caller must not destroy it again.
int dvwthread_attr_init(pthread_attr_t* attr) {
    int rc = pthread_attr_init(attr);
    if (rc != 0) return rc;
    rc = pthread_attr_setscope(attr, PTHREAD_SCOPE_SYSTEM);
    if (rc == 0) rc = pthread_attr_setdetachstate(attr, PTHREAD_CREATE_JOINABLE);
    if (rc != 0) pthread_attr_destroy(attr);
    return rc;
}

int dvwthread_create_(const char* file, int line, pthread_t* thread, const pthread_attr_t* attr,
                      dvwthread_routine_t routine, void* arg) {
    pthread_once(&g_trace_once, register_thread_trace);
    if (thread == nullptr || routine == nullptr) return EINVAL;
    pthread_attr_t defaults;
    if (attr == nullptr) {
        int rc = dvwthread_attr_init(&defaults);
        if (rc != 0) return rc;
    }
    auto* record = new (std::nothrow) StartRecord{file, line, routine, arg};
    // Reported when the record cannot be allocated, the same code pthread_create uses for lack of
    // resources.
    int rc = EAGAIN;
    if (record != nullptr) {
        rc = pthread_create(thread, attr != nullptr ? attr : &defaults, dvwthread_start, record);
        // No thread took the record over, so it is still owned here.
        if (rc != 0) delete record;
    }
    if (attr == nullptr) pthread_attr_destroy(&defaults);
    return rc;
}

int dvwthread_add_interval_np(const struct timespec* start, const struct timespec* interval,
                              struct timespec* deadline) {
    if (start == nullptr || deadline == nullptr || !valid_interval(interval)) return EINVAL;
    // Taking the remainder first keeps the sum below two seconds, which fits a 32-bit long. Start
    // 10 s 700000000 ns plus interval 1 s 2500000000 ns gives 1200000000 ns and 13 s; the carry
    // makes it 14 s 200000000 ns.
    long nanos = start->tv_nsec + interval->tv_nsec % kNanosPerSecond;
    deadline->tv_sec = start->tv_sec + interval->tv_sec + interval->tv_nsec / kNanosPerSecond;
    if (nanos >= kNanosPerSecond) {
        nanos -= kNanosPerSecond;
        deadline->tv_sec += 1;
    }
    deadline->tv_nsec = nanos;
    return 0;
}

// The deadline is on the wall clock, so it suits condition variables with the default clock and
// not those set to CLOCK_MONOTONIC.
int dvwthread_get_expiration_np(const struct timespec* interval, struct timespec* deadline) {
    if (deadline == nullptr || !valid_interval(interval)) return EINVAL;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return dvwthread_add_interval_np(&now, interval, deadline);
}

// The deadline is now plus the whole interval, fraction included: a
// deadline counted from the current whole second would let a sub-second
// delay return at once.
int dvwthread_delay_np(const struct timespec* interval) {
    if (!valid_interval(interval) || interval->tv_nsec >= kNanosPerSecond) return EINVAL;
    kv::fiber::check_may_block("dvwthread_delay_np");
    pthread_once(&g_sleep_once, init_sleep_condition);
    struct timespec now, deadline;
    clock_gettime(CLOCK_MONOTONIC, &now);
    dvwthread_add_interval_np(&now, interval, &deadline);

    int rc = pthread_mutex_lock(&g_sleep_mutex);
    if (rc != 0) return rc;
    // The timed wait is a cancellation point and retakes the mutex before a cancelled thread
    // unwinds; without the handler the mutex would stay locked for every later sleeper.
    pthread_cleanup_push(dvwthread_cleanup_mutex, &g_sleep_mutex);
    do {
        // Zero can only be a spurious wake-up here, so the wait resumes with the unchanged
        // deadline.
        rc = pthread_cond_timedwait(&g_sleep_condition, &g_sleep_mutex, &deadline);
    } while (rc == 0 || rc == EINTR);
    pthread_cleanup_pop(1);
    return rc == ETIMEDOUT ? 0 : rc;
}

// A negative count is refused with EINVAL by dvwthread_delay_np.
int dvwthread_sleep_np(int seconds) {
    const struct timespec interval = {seconds, 0};
    return dvwthread_delay_np(&interval);
}

void dvwthread_cleanup_mutex(void* mutex) {
    pthread_mutex_unlock(static_cast<pthread_mutex_t*>(mutex));
}

}  // extern "C"
