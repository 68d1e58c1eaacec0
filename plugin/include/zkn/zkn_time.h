/* A clock that one background thread keeps current, so that hot paths read
 * the time without a system call. The thread starts on the first read and
 * is stopped cooperatively when the clock goes. */
#ifndef ZKN_TIME_H
#define ZKN_TIME_H

#include <pthread.h>
#include <stdint.h>
#include <time.h>

#include <atomic>

#include "zkn/zkn_stop_signal.h"

class ZKNTime {
public:
    explicit ZKNTime(uint32_t interval);
    ZKNTime(const ZKNTime&) = delete;
    ZKNTime& operator=(const ZKNTime&) = delete;
    virtual ~ZKNTime();

    /* The system time, uncached. */
    static time_t now();
    /* The cached time (lags by less than the interval); the first call
     * starts the clock thread. */
    time_t time();

private:
    static void* run(void* self);

    std::atomic<bool> m_started;
    uint32_t m_interval;
    pthread_t m_thread;
    std::atomic<time_t> m_time;
    pthread_rwlock_t m_lock;  // the start of the clock thread
    ZKNStopSignal m_stop;
};

#endif
