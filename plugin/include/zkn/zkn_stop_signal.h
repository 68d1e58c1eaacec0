/* How the library's background threads wait between rounds and are told to
 * stop: a timed wait on a condition variable that stop() ends at once. */
#ifndef ZKN_STOP_SIGNAL_H
#define ZKN_STOP_SIGNAL_H

#include <pthread.h>
#include <stdint.h>

class ZKNStopSignal {
public:
    ZKNStopSignal();
    ~ZKNStopSignal();
    ZKNStopSignal(const ZKNStopSignal&) = delete;
    ZKNStopSignal& operator=(const ZKNStopSignal&) = delete;

    /* Waits the span; true when stop() was called (before or during it). */
    bool waitFor(int64_t seconds);
    void stop();

private:
    pthread_mutex_t m_mutex;
    pthread_cond_t m_cond;
    bool m_stopping;
};

#endif
