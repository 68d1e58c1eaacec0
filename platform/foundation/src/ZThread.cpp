/*
 * Runs at most one pthread at a time per object. start() launches entry(), which calls the run
 * hooks and then clears running_, while joinable_ marks a thread still to be joined, by
 * waitForExit() or by the next start(). mutex_ guards both flags.
 */
#include "zfc/ZThread.h"

#include <cerrno>

ZThread_7_0_0::~ZThread_7_0_0() { waitForExit(); }

bool ZThread_7_0_0::started() const {
    std::lock_guard lock(mutex_);
    return joinable_;
}

int ZThread_7_0_0::start() {
    std::unique_lock lock(mutex_);
    if (running_) return EBUSY;
    if (joinable_) {
        // The earlier run has ended (running_ is clear): only its join is left.
        const pthread_t done = thread_;
        joinable_ = false;
        lock.unlock();
        pthread_join(done, nullptr);
        lock.lock();
        if (running_ || joinable_) return EBUSY;
    }
    running_ = true;
    // mutex_ stays held across the create, so even a run that ends at once cannot clear running_
    // before joinable_ is set.
    const int rc = pthread_create(&thread_, nullptr, &ZThread_7_0_0::entry, this);
    if (rc != 0) {
        running_ = false;
        return rc;
    }
    joinable_ = true;
    return 0;
}

int ZThread_7_0_0::waitForExit() {
    std::unique_lock lock(mutex_);
    if (!joinable_) return 0;
    if (pthread_equal(thread_, pthread_self())) return EDEADLK;
    const pthread_t target = thread_;
    joinable_ = false;
    // The join waits without mutex_, because entry() needs it to finish.
    lock.unlock();
    return pthread_join(target, nullptr);
}

void* ZThread_7_0_0::entry(void* self) {
    auto* thread = static_cast<ZThread_7_0_0*>(self);
    thread->runInitialize();
    thread->run();
    thread->exit();
    std::lock_guard lock(thread->mutex_);
    thread->running_ = false;
    return nullptr;
}
