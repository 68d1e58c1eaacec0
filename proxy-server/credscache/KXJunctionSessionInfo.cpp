#include "credscache/KXJunctionSessionInfo.h"

#include "webcore/webmsg.h"
#include "wyt_msgs.h"

namespace {

unsigned long logged(int rc, unsigned long message) {
    if (rc != 0) KV_SVC_MSG(webcore_svc_handle, wyt_s_pthread, svc_c_sev_error, message, rc);
    return static_cast<unsigned long>(rc);
}

// The records table is asked for 31 buckets, as many sessions hold a few.
constexpr std::size_t kRecordBuckets = 31;

}  // namespace

KXJunctionSessionInfo::KXJunctionSessionInfo() : records_(kRecordBuckets) {
    logged(pthread_mutex_init(&mutex_, nullptr), QNFYT0454E);
}

KXJunctionSessionInfo::~KXJunctionSessionInfo() {
    pthread_mutex_destroy(&mutex_);
}

unsigned long KXJunctionSessionInfo::lock() {
    return logged(pthread_mutex_lock(&mutex_), QNFYT0456E);
}

unsigned long KXJunctionSessionInfo::unlock() {
    return logged(pthread_mutex_unlock(&mutex_), QNFYT0457E);
}

unsigned long KXJunctionSessionInfo::getReference() {
    // A new count comes from one already held (the session's, or the
    // request's own): no order is needed.
    references_.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

unsigned long KXJunctionSessionInfo::releaseReference(KXJunctionSessionInfo* info) {
    if (info == nullptr) return 0;
    // The last holder frees it, after what every other holder did with it.
    if (info->references_.fetch_sub(1, std::memory_order_acq_rel) <= 1) delete info;
    return 0;
}

unsigned long KXJunctionSessionInfo::waitForData(bool& isFetcher) {
    if (!fetching_) {
        fetching_ = true;
        isFetcher = true;
        return 0;
    }
    isFetcher = false;
    struct Hold {
        pthread_mutex_t* mutex;
        void lock() { pthread_mutex_lock(mutex); }
        void unlock() { pthread_mutex_unlock(mutex); }
    } hold{&mutex_};
    condition_.wait(hold);
    return 0;
}

unsigned long KXJunctionSessionInfo::dataHasArrived() {
    fetching_ = false;
    condition_.notify_all();
    return 0;
}

unsigned long KXJunctionSessionInfo::DataReference::set(KXJunctionSessionInfo* info,
                                                        const char* junctionName) {
    unsigned long st = release();
    if (st != 0 || info == nullptr) return st;
    st = info->lock();
    if (st != 0) return st;
    info_ = info;
    std::unique_ptr<Data>& slot = info->records_[junctionName != nullptr ? junctionName : ""];
    if (!slot) slot = std::make_unique<Data>();
    data_ = slot.get();
    return 0;
}

unsigned long KXJunctionSessionInfo::DataReference::release() {
    if (info_ == nullptr) return 0;
    KXJunctionSessionInfo* held = info_;
    info_ = nullptr;
    data_ = nullptr;
    return held->unlock();
}
