// A mutex and a condition variable over it. The holder of the lock waits
// (releasing it while it waits) until another thread signals, or until a
// number of seconds has passed.
#ifndef ZFC_ZCONDITION_H
#define ZFC_ZCONDITION_H

#include <pthread.h>

#include "zfc/ZObject.h"

class ZCondition_7_0_0 : public ZObject_7_0_0 {
public:
    ZCondition_7_0_0();
    ZCondition_7_0_0(const ZCondition_7_0_0&) = delete;
    ZCondition_7_0_0& operator=(const ZCondition_7_0_0&) = delete;
    ~ZCondition_7_0_0() override;

    // Each returns 0 or the system error number.
    int lock();
    int unlock();
    // With the lock held: waits for a signal.
    int wait();
    // With the lock held: waits for a signal at most `seconds` (measured on
    // the monotonic clock); ETIMEDOUT when the time passed first. A wait of
    // 0 seconds does not wait.
    int waitFor(unsigned int seconds);
    int signal();
    int broadcast();

private:
    pthread_mutex_t mutex_;
    pthread_cond_t condition_;
};

// Holds the condition's lock for a scope.
class ZConditionLock_7_0_0 {
public:
    explicit ZConditionLock_7_0_0(ZCondition_7_0_0& condition) : condition_(condition) { condition_.lock(); }
    ~ZConditionLock_7_0_0() { condition_.unlock(); }
    ZConditionLock_7_0_0(const ZConditionLock_7_0_0&) = delete;
    ZConditionLock_7_0_0& operator=(const ZConditionLock_7_0_0&) = delete;

private:
    ZCondition_7_0_0& condition_;
};

#endif
