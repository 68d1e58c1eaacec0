#include "dvvuruz/DVWQLVSessionIDPool.h"

#include <new>

#include "dvqlv_log.h"
#include "dvvuruz/DVWQLVTrace.h"
#include "dvvuruz/dvqlv_status.h"
#include "webcore/dvwthread.h"

DVWQLVSessionIDPool::~DVWQLVSessionIDPool() { shutdown(); }

void DVWQLVSessionIDPool::freeList(DVWQLVSessionID* head) {
    while (head != nullptr) {
        DVWQLVSessionID* next = head->next;
        delete head;
        head = next;
    }
}

unsigned long DVWQLVSessionIDPool::initialize(int size, DVWQLVKeyTable* keys) {
    if (initialized_) return 0;
    int rc = pthread_mutex_init(&mutex_, nullptr);
    if (rc != 0) {
        dvqlv::logThreadError(QNFYT0454E, rc);
        return dvqlv::kGeneralFailure;
    }
    rc = pthread_cond_init(&condition_, nullptr);
    if (rc != 0) {
        dvqlv::logThreadError(QNFYT0458E, rc);
        pthread_mutex_destroy(&mutex_);
        return dvqlv::kGeneralFailure;
    }
    size_ = size;
    keys_ = keys;
    for (int i = 0; i < size; ++i) {
        auto* id = new (std::nothrow) DVWQLVSessionID();
        if (id == nullptr) {
            dvqlv::logNoMemory();
            freeList(free_);
            free_ = nullptr;
            pthread_cond_destroy(&condition_);
            pthread_mutex_destroy(&mutex_);
            return dvqlv::kNoMemory;
        }
        id->next = free_;
        free_ = id;
    }
    stop_ = false;
    enabled_ = false;
    rc = dvwthread_create(&thread_, nullptr, generatorStart, this);
    if (rc != 0) {
        dvqlv::logThreadError(QNFYT0450E, rc);
        freeList(free_);
        free_ = nullptr;
        pthread_cond_destroy(&condition_);
        pthread_mutex_destroy(&mutex_);
        return dvqlv::kGeneralFailure;
    }
    initialized_ = true;
    return 0;
}

void* DVWQLVSessionIDPool::generatorStart(void* self) {
    static_cast<DVWQLVSessionIDPool*>(self)->generatorLoop();
    return nullptr;
}

void DVWQLVSessionIDPool::generatorLoop() {
    int rc = pthread_mutex_lock(&mutex_);
    if (rc != 0) {
        dvqlv::logThreadError(QNFYT0456E, rc);
        return;
    }
    while (!stop_) {
        if (enabled_ && readyCount_ < size_ / 2 && free_ != nullptr) {
            DVWQLVSessionID* work = free_;
            free_ = nullptr;
            pthread_mutex_unlock(&mutex_);
            DVQLV_TRACE(9, "Generating some session IDs!\n");
            DVWQLVSessionID* made = nullptr;
            DVWQLVSessionID* madeTail = nullptr;
            int count = 0;
            while (work != nullptr && !stop_) {
                work->reset();
                if (work->generate(keys_) != 0) break;
                DVWQLVSessionID* next = work->next;
                work->next = nullptr;
                if (madeTail == nullptr) {
                    made = work;
                } else {
                    madeTail->next = work;
                }
                madeTail = work;
                ++count;
                work = next;
            }
            DVQLV_TRACE(9, "Generated %d session ID's!\n", count);
            rc = pthread_mutex_lock(&mutex_);
            if (rc != 0) {
                dvqlv::logThreadError(QNFYT0456E, rc);
                freeList(work);
                freeList(made);
                return;
            }
            // What was not made goes back; the made ones go in front.
            while (work != nullptr) {
                DVWQLVSessionID* next = work->next;
                work->next = free_;
                free_ = work;
                work = next;
            }
            if (madeTail != nullptr) {
                madeTail->next = ready_;
                ready_ = made;
                readyCount_ += count;
                generated_ += count;
            }
            // A failure (no key yet) waits for the next request or clear.
            if (count == 0 || readyCount_ >= size_ / 2) {
                if (!stop_) pthread_cond_wait(&condition_, &mutex_);
            }
            continue;
        }
        rc = pthread_cond_wait(&condition_, &mutex_);
        if (rc != 0) {
            dvqlv::logThreadError(QNFYT0460E, rc);
            break;
        }
    }
    pthread_mutex_unlock(&mutex_);
}

unsigned long DVWQLVSessionIDPool::getSessionID(DVWQLVSessionID* out) {
    if (!initialized_) return out->generate(keys_);
    int rc = pthread_mutex_lock(&mutex_);
    if (rc != 0) {
        dvqlv::logThreadError(QNFYT0456E, rc);
        return dvqlv::kGeneralFailure;
    }
    bool found = false;
    if (ready_ != nullptr) {
        DVWQLVSessionID* id = ready_;
        ready_ = id->next;
        --readyCount_;
        id->next = nullptr;
        out->import(*id);
        out->next = nullptr;
        id->reset();
        id->next = free_;
        free_ = id;
        found = true;
    }
    const int remaining = readyCount_;
    pthread_mutex_unlock(&mutex_);
    unsigned long status = 0;
    if (!found) {
        DVQLV_TRACE(9, "No ID's we left in the session ID pool!\n");
        out->reset();
        status = out->generate(keys_);
        if (status != 0) return status;
        rc = pthread_mutex_lock(&mutex_);
        if (rc == 0) {
            enabled_ = true;
            pthread_mutex_unlock(&mutex_);
        }
    }
    if (remaining < size_ / 2) {
        DVQLV_TRACE(9, "The low-water mark for the session ID pool reached(%d < %d)!\n", remaining, size_ / 2);
        rc = pthread_cond_signal(&condition_);
        if (rc != 0) {
            dvqlv::logThreadError(QNFYT0462E, rc);
            return dvqlv::kGeneralFailure;
        }
    }
    return 0;
}

unsigned long DVWQLVSessionIDPool::clear() {
    if (!initialized_) return 0;
    const int rc = pthread_mutex_lock(&mutex_);
    if (rc != 0) {
        dvqlv::logThreadError(QNFYT0456E, rc);
        return dvqlv::kGeneralFailure;
    }
    while (ready_ != nullptr) {
        DVWQLVSessionID* next = ready_->next;
        ready_->reset();
        ready_->next = free_;
        free_ = ready_;
        ready_ = next;
    }
    readyCount_ = 0;
    pthread_mutex_unlock(&mutex_);
    return 0;
}

void DVWQLVSessionIDPool::shutdown() {
    if (!initialized_) return;
    pthread_mutex_lock(&mutex_);
    stop_ = true;
    pthread_cond_broadcast(&condition_);
    pthread_mutex_unlock(&mutex_);
    pthread_join(thread_, nullptr);
    freeList(ready_);
    freeList(free_);
    ready_ = nullptr;
    free_ = nullptr;
    readyCount_ = 0;
    pthread_cond_destroy(&condition_);
    pthread_mutex_destroy(&mutex_);
    keys_ = nullptr;
    initialized_ = false;
}

int DVWQLVSessionIDPool::readyCount() {
    if (!initialized_ || pthread_mutex_lock(&mutex_) != 0) return 0;
    const int n = readyCount_;
    pthread_mutex_unlock(&mutex_);
    return n;
}

long DVWQLVSessionIDPool::generatedCount() {
    if (!initialized_ || pthread_mutex_lock(&mutex_) != 0) return 0;
    const long n = generated_;
    pthread_mutex_unlock(&mutex_);
    return n;
}
