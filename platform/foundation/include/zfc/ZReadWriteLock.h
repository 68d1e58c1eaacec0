// A reader/writer lock: many readers or one writer. One unlock call releases
// whichever hold the caller has.
#ifndef ZFC_ZREADWRITELOCK_H
#define ZFC_ZREADWRITELOCK_H

#include <pthread.h>

#include "zfc/ZObject.h"

class ZReadWriteLock_7_0_0 : public ZObject_7_0_0 {
public:
    ZReadWriteLock_7_0_0();
    ZReadWriteLock_7_0_0(const ZReadWriteLock_7_0_0&) = delete;
    ZReadWriteLock_7_0_0& operator=(const ZReadWriteLock_7_0_0&) = delete;
    ~ZReadWriteLock_7_0_0() override;

    // Each returns 0 or the system error number.
    int readLock();
    int writeLock();
    // 0 when the hold was taken, EBUSY when it is not available at once.
    int tryReadLock();
    int tryWriteLock();
    int unlock();

private:
    pthread_rwlock_t lock_;
};

#endif
