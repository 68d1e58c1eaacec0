/*
 * Keeps token-service answers by access token until they expire. Lookups drop an expired entry
 * they meet, while a monitor thread sweeps out others at intervals, both under mutex_. started_ is
 * read without the lock and tells whether the mutex exists, so initialize() and shutdown() must
 * not overlap with other calls. Before the start and after shutdown(), lookups find nothing and
 * insertions are ignored.
 */
#include "DVWOAuthResponseCache.h"

#include <cerrno>
#include <ctime>

#include "dvwsoap/DVWSOAPTrace.h"
#include "oauth_names.h"
#include "webcore/dvwthread.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"
#include "wyt_msgs.h"

namespace {

// Holds the cache's mutex for one scope.
struct Locked {
    explicit Locked(pthread_mutex_t* m) : mutex(m) { pthread_mutex_lock(mutex); }
    ~Locked() { pthread_mutex_unlock(mutex); }
    pthread_mutex_t* mutex;
};

}  // namespace

extern "C" void* dvwoauthresponsecache_monitor(void* cache) {
    static_cast<DVWOAuthResponseCache*>(cache)->monitorExpiredResponses();
    return nullptr;
}

void DVWOAuthResponseCache::setMaxSize(uint32_t n) {
    // The mutex is not created until initialize(), so it cannot be locked here yet.
    if (!started_) {
        entries_.setMaxSize(n);
        return;
    }
    Locked lock(&mutex_);
    entries_.setMaxSize(n);
}

uint32_t DVWOAuthResponseCache::getMaxSize() {
    if (!started_) return entries_.getMaxSize();
    Locked lock(&mutex_);
    return entries_.getMaxSize();
}

size_t DVWOAuthResponseCache::size() {
    if (!started_) return entries_.size();
    Locked lock(&mutex_);
    return entries_.size();
}

unsigned long DVWOAuthResponseCache::initialize() {
    if (started_) return 0;
    int rc = pthread_mutex_init(&mutex_, nullptr);
    if (rc != 0) {
        KV_SVC_MSG(webcore_svc_handle, wyt_s_pthread, svc_c_sev_error, QNFYT0454E, rc);
        return QNFWA0314E;
    }
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    // Matches the clock the monitor computes its deadline from; a change of the wall clock then
    // does not alter the wait.
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    rc = pthread_cond_init(&condition_, &attributes);
    pthread_condattr_destroy(&attributes);
    if (rc != 0) {
        KV_SVC_MSG(webcore_svc_handle, wyt_s_pthread, svc_c_sev_error, QNFYT0458E, rc);
        pthread_mutex_destroy(&mutex_);
        return QNFWA0314E;
    }
    // Set before the thread that reads it starts; an earlier shutdown() left it true.
    stop_ = false;
    rc = dvwthread_create(&monitor_, nullptr, dvwoauthresponsecache_monitor, this);
    if (rc != 0) {
        KV_SVC_MSG(webcore_svc_handle, wyt_s_pthread, svc_c_sev_error, QNFYT0450E, rc);
        pthread_cond_destroy(&condition_);
        pthread_mutex_destroy(&mutex_);
        return QNFWA0314E;
    }
    started_ = true;
    return 0;
}

DVWRefPtr<DVWOAuthRSTR> DVWOAuthResponseCache::getRSTR(const std::string& token) {
    if (!started_) return {};
    Locked lock(&mutex_);
    DVWRefPtr<DVWOAuthRSTR>* found = entries_.find(token);
    if (found == nullptr) return {};
    // The counted reference keeps the answer alive after the lock is gone, even if the entry is
    // removed meanwhile.
    DVWRefPtr<DVWOAuthRSTR> answer = *found;
    const double left = std::difftime(static_cast<std::time_t>(answer->expiry()), std::time(nullptr));
    DVWSOAP_TRACE(oauth_trace(), 9, "OAuth authorization decision expires in: %.2f seconds\n", left);
    // An answer whose time is exactly now counts as expired, as in the monitor.
    if (left > 0) return answer;
    entries_.remove(token);
    DVWSOAP_TRACE(oauth_trace(), 9, "An expired OAuth authorization decision was removed\n");
    return {};
}

void DVWOAuthResponseCache::putRSTR(const std::string& token, const DVWRefPtr<DVWOAuthRSTR>& answer) {
    if (!started_) return;
    Locked lock(&mutex_);
    entries_.insert(token, answer);
}

void DVWOAuthResponseCache::monitorExpiredResponses() {
    if (pthread_mutex_lock(&mutex_) != 0) {
        KV_SVC_MSG(webcore_svc_handle, wyt_s_pthread, svc_c_sev_error, QNFYT0456E, errno);
        return;
    }
    while (!stop_) {
        timespec deadline{};
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        const long ms = intervalMilliseconds_;
        deadline.tv_sec += ms / 1000;
        deadline.tv_nsec += (ms % 1000) * 1000000L;
        // The wait needs tv_nsec below one second: 2500 ms added to 0.7 s gives 2 s and 1200000000
        // ns, carried to 3 s and 200000000 ns.
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
        // A wakeup without stop_ waits again for the same deadline. The wait lets go of the mutex,
        // so lookups can proceed meanwhile.
        while (!stop_) {
            const int rc = pthread_cond_timedwait(&condition_, &mutex_, &deadline);
            if (rc == ETIMEDOUT) break;
            if (rc != 0) {
                KV_SVC_MSG(webcore_svc_handle, wyt_s_pthread, svc_c_sev_error, QNFYT0460E, rc);
                // Ends the thread instead of spinning on the error; lookups still check the expiry
                // themselves.
                stop_ = true;
            }
        }
        if (stop_) break;
        const std::time_t now = std::time(nullptr);
        // A copy, so that removing entries does not disturb the walk.
        const std::vector<std::string> keys = entries_.keys();
        DVWSOAP_TRACE(oauth_trace(), 9, "Checking %zu cached OAuth decisions\n", keys.size());
        for (const std::string& key : keys) {
            // Looked at without moving it to the front.
            bool expired = false;
            entries_.forEachValue(key, [&](const DVWRefPtr<DVWOAuthRSTR>& answer) {
                expired = static_cast<std::time_t>(answer->expiry()) <= now;
            });
            if (!expired) continue;
            DVWSOAP_TRACE(oauth_trace(), 9, "An expired OAuth authorization decision was removed\n");
            entries_.remove(key);
        }
    }
    if (pthread_mutex_unlock(&mutex_) != 0)
        KV_SVC_MSG(webcore_svc_handle, wyt_s_pthread, svc_c_sev_error, QNFYT0457E, errno);
}

void DVWOAuthResponseCache::shutdown() {
    if (!started_) return;
    {
        // This scope ends before the join: the monitor needs the mutex to return from its wait, so
        // joining with it held would hang.
        Locked lock(&mutex_);
        stop_ = true;
        pthread_cond_broadcast(&condition_);
    }
    pthread_join(monitor_, nullptr);
    {
        Locked lock(&mutex_);
        entries_.clear();
    }
    // The monitor no longer waits on these once it has been joined.
    pthread_cond_destroy(&condition_);
    pthread_mutex_destroy(&mutex_);
    started_ = false;
}
