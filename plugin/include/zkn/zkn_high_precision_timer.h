/* Elapsed milliseconds between a start and a stop, for statistics and the
 * timing of authentications. One thread at a time; no lock. */
#ifndef ZKN_HIGH_PRECISION_TIMER_H
#define ZKN_HIGH_PRECISION_TIMER_H

#include <stdint.h>

#include "zkn/zkn_strings.h"

class ZKNHighPrecisionTimer {
public:
    ZKNHighPrecisionTimer() = default;
    virtual ~ZKNHighPrecisionTimer() = default;

    unsigned long start();
    unsigned long stop();
    unsigned long getElapsedTime(int64_t* milliseconds) const;
    /* Milliseconds since the epoch. */
    static int64_t getTime();
    /* "[h:][m:]s.mmm" of the elapsed time or of a given value. */
    unsigned long getFormattedTime(ZKNString* out) const;
    static unsigned long getFormattedTime(int64_t milliseconds, ZKNString* out);

    /* For tests: the clock that start and stop read (null: the system's). */
    static void setClockForTest(int64_t (*clock)());
    /* For tests: sets the recorded times as if start and stop had run. */
    void setTimesForTest(int64_t start, int64_t stop) {
        m_start = start;
        m_stop = stop;
        m_started = m_stopped = true;
    }

private:
    int64_t m_start = 0;
    int64_t m_stop = 0;
    bool m_started = false;
    bool m_stopped = false;
};

#endif
