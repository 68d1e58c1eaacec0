#include "dvvuruz/DVWQLVKeyTable.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "dvqlv_log.h"
#include "dvvuruz/DVWQLVTrace.h"
#include "dvvuruz/dvqlv_status.h"
#include "webcore/dvw_base64.h"
#include "webcore/dvwthread.h"

namespace {

std::atomic<int> g_sweepMilliseconds{30 * 1000};

timespec deadlineAfter(int milliseconds) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    long long nanos = static_cast<long long>(now.tv_nsec) + static_cast<long long>(milliseconds % 1000) * 1000000LL;
    now.tv_sec += milliseconds / 1000 + static_cast<time_t>(nanos / 1000000000LL);
    now.tv_nsec = static_cast<long>(nanos % 1000000000LL);
    return now;
}

}  // namespace

void DVWQLVKeyTable::setSweepIntervalForTests(int milliseconds) {
    g_sweepMilliseconds.store(milliseconds > 0 ? milliseconds : 30 * 1000);
}

DVWQLVKeyTable::~DVWQLVKeyTable() { shutdown(); }

unsigned long DVWQLVKeyTable::initialize(int keyLifetime, const char* replicaSet, const char* replica) {
    if (initialized_) return 0;
    lifetime_ = keyLifetime;
    replicaSet_ = replicaSet != nullptr ? replicaSet : "<unknown>";
    replica_ = replica != nullptr ? replica : "<unknown>";
    int rc = pthread_rwlock_init(&lock_, nullptr);
    if (rc != 0) {
        dvqlv::logThreadError(QNFYT0471E, rc);
        return dvqlv::kInitFailure;
    }
    rc = pthread_mutex_init(&mutex_, nullptr);
    if (rc != 0) {
        dvqlv::logThreadError(QNFYT0454E, rc);
        pthread_rwlock_destroy(&lock_);
        return dvqlv::kInitFailure;
    }
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_REALTIME);
    rc = pthread_cond_init(&condition_, &attributes);
    pthread_condattr_destroy(&attributes);
    if (rc != 0) {
        dvqlv::logThreadError(QNFYT0458E, rc);
        pthread_mutex_destroy(&mutex_);
        pthread_rwlock_destroy(&lock_);
        return dvqlv::kInitFailure;
    }
    running_ = true;
    rc = dvwthread_create(&thread_, nullptr, expiryStart, this);
    if (rc != 0) {
        dvqlv::logThreadError(QNFYT0450E, rc);
        running_ = false;
        pthread_cond_destroy(&condition_);
        pthread_mutex_destroy(&mutex_);
        pthread_rwlock_destroy(&lock_);
        return dvqlv::kInitFailure;
    }
    threadStarted_ = true;
    initialized_ = true;
    return 0;
}

unsigned long DVWQLVKeyTable::addKey(const char* keyText, int version, int age) {
    if (!initialized_) return dvqlv::kGeneralFailure;
    Key key{{}, version, 0};
    const size_t length = keyText != nullptr ? std::strlen(keyText) : 0;
    key.bytes.resize(length + 1);
    size_t decoded = 0;
    if (keyText != nullptr) base64_std_decode2(keyText, length, key.bytes.data(), &decoded);
    key.bytes.resize(decoded);
    const std::time_t now = std::time(nullptr);
    int rc = pthread_rwlock_wrlock(&lock_);
    if (rc != 0) {
        dvqlv::logThreadError(QNFYT0456E, rc);
        return dvqlv::kGeneralFailure;
    }
    if (!keys_.empty()) keys_.front().expiry = now + lifetime_ - age;
    keys_.push_front(std::move(key));
    rc = pthread_rwlock_unlock(&lock_);
    if (rc != 0) {
        dvqlv::logThreadError(QNFYT0457E, rc);
        return dvqlv::kGeneralFailure;
    }
    return 0;
}

unsigned long DVWQLVKeyTable::getCurrentKey(KeyView* key, int* version) {
    if (!initialized_) return dvqlv::kNoKeys;
    const int rc = pthread_rwlock_rdlock(&lock_);
    if (rc != 0) {
        dvqlv::logThreadError(QNFYT0456E, rc);
        return dvqlv::kGeneralFailure;
    }
    if (keys_.empty()) {
        pthread_rwlock_unlock(&lock_);
        DVQLV_MSG(QNFDS0323E, replica_.c_str(), replicaSet_.c_str());
        return dvqlv::kNoKeys;
    }
    const Key& current = keys_.front();
    if (key != nullptr) *key = {current.bytes.data(), current.bytes.size()};
    if (version != nullptr) *version = current.version;
    return 0;
}

unsigned long DVWQLVKeyTable::getKey(int version, KeyView* key) {
    if (!initialized_) return dvqlv::kKeyNotFound;
    const int rc = pthread_rwlock_rdlock(&lock_);
    if (rc != 0) {
        dvqlv::logThreadError(QNFYT0456E, rc);
        return dvqlv::kGeneralFailure;
    }
    for (const Key& k : keys_) {
        if (k.version != version) continue;
        if (key != nullptr) *key = {k.bytes.data(), k.bytes.size()};
        DVQLV_TRACE(9, "Located the key, version: %d\n", version);
        return 0;
    }
    pthread_rwlock_unlock(&lock_);
    DVQLV_MSG(QNFDS0304E, version, replica_.c_str(), replicaSet_.c_str());
    return dvqlv::kKeyNotFound;
}

unsigned long DVWQLVKeyTable::getCurrentKeyVersion(int* version) {
    const unsigned long status = getCurrentKey(nullptr, version);
    if (status != 0) return status;
    return releaseLock();
}

unsigned long DVWQLVKeyTable::releaseLock() {
    const int rc = pthread_rwlock_unlock(&lock_);
    if (rc != 0) {
        dvqlv::logThreadError(QNFYT0457E, rc);
        return dvqlv::kGeneralFailure;
    }
    return 0;
}

void DVWQLVKeyTable::stopExpiryThread() {
    if (!threadStarted_) return;
    pthread_mutex_lock(&mutex_);
    running_ = false;
    pthread_cond_broadcast(&condition_);
    pthread_mutex_unlock(&mutex_);
    pthread_join(thread_, nullptr);
    threadStarted_ = false;
}

void DVWQLVKeyTable::setKeysNeverExpire() {
    if (initialized_) stopExpiryThread();
}

void DVWQLVKeyTable::clear() {
    if (!initialized_) return;
    if (pthread_rwlock_wrlock(&lock_) != 0) return;
    keys_.clear();
    pthread_rwlock_unlock(&lock_);
}

void DVWQLVKeyTable::shutdown() {
    if (!initialized_) return;
    stopExpiryThread();
    clear();
    pthread_rwlock_destroy(&lock_);
    pthread_cond_destroy(&condition_);
    pthread_mutex_destroy(&mutex_);
    initialized_ = false;
}

std::vector<int> DVWQLVKeyTable::versions() {
    std::vector<int> out;
    if (!initialized_ || pthread_rwlock_rdlock(&lock_) != 0) return out;
    for (const Key& k : keys_) out.push_back(k.version);
    pthread_rwlock_unlock(&lock_);
    return out;
}

void* DVWQLVKeyTable::expiryStart(void* self) {
    static_cast<DVWQLVKeyTable*>(self)->expiryLoop();
    return nullptr;
}

void DVWQLVKeyTable::expiryLoop() {
    for (;;) {
        int rc = pthread_mutex_lock(&mutex_);
        if (rc != 0) {
            dvqlv::logThreadError(QNFYT0456E, rc);
            return;
        }
        const timespec deadline = deadlineAfter(g_sweepMilliseconds.load());
        // Until the deadline, unless told to stop.
        rc = 0;
        while (running_ && rc == 0) rc = pthread_cond_timedwait(&condition_, &mutex_, &deadline);
        if (!running_) {
            pthread_mutex_unlock(&mutex_);
            return;
        }
        if (rc != ETIMEDOUT) {
            dvqlv::logThreadError(QNFYT0460E, rc);
            pthread_mutex_unlock(&mutex_);
            return;
        }
        rc = pthread_mutex_unlock(&mutex_);
        if (rc != 0) {
            dvqlv::logThreadError(QNFYT0457E, rc);
            return;
        }

        const std::time_t now = std::time(nullptr);
        rc = pthread_rwlock_wrlock(&lock_);
        if (rc != 0) {
            dvqlv::logThreadError(QNFYT0456E, rc);
            continue;
        }
        std::list<Key> expired;
        auto at = keys_.begin();
        if (at != keys_.end()) ++at;
        for (; at != keys_.end(); ++at) {
            if (at->expiry < now) break;
        }
        // That key and every older one go, whatever their own expiry.
        expired.splice(expired.begin(), keys_, at, keys_.end());
        rc = pthread_rwlock_unlock(&lock_);
        if (rc != 0) dvqlv::logThreadError(QNFYT0457E, rc);
        for (const Key& k : expired) DVQLV_TRACE(9, "Expiring key, version: %d\n", k.version);
    }
}
