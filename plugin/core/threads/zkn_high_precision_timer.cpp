/*
 * Measures one interval in milliseconds and formats it as text. A timer goes once through start()
 * and stop(), and the results can be read only after both; a call out of order gets a warning
 * status and leaves the recorded times alone. The time comes from the wall clock, or from a
 * replacement clock that all timers share.
 */
#include "zkn/zkn_high_precision_timer.h"

#include <stdio.h>
#include <sys/time.h>

#include "pic_msgs.h"

namespace {
int64_t (*g_testClock)() = nullptr;
}

void ZKNHighPrecisionTimer::setClockForTest(int64_t (*clock)()) { g_testClock = clock; }

int64_t ZKNHighPrecisionTimer::getTime() {
    if (g_testClock != nullptr) return g_testClock();
    struct timeval now;
    gettimeofday(&now, nullptr);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_usec / 1000;
}

unsigned long ZKNHighPrecisionTimer::start() {
    if (m_started) return DVZIC1218W;
    m_start = getTime();
    m_started = true;
    return 0;
}

unsigned long ZKNHighPrecisionTimer::stop() {
    if (!m_started) return DVZIC1216W;
    if (m_stopped) return DVZIC1219W;
    m_stop = getTime();
    m_stopped = true;
    return 0;
}

unsigned long ZKNHighPrecisionTimer::getElapsedTime(int64_t* milliseconds) const {
    *milliseconds = 0;
    if (!m_started) return DVZIC1216W;
    if (!m_stopped) return DVZIC1217W;
    // The wall clock can be set back between start and stop, which makes the difference negative;
    // the caller then gets a warning and a result of 0.
    int64_t elapsed = m_stop - m_start;
    if (elapsed < 0) return DVZIC1220W;
    *milliseconds = elapsed;
    return 0;
}

unsigned long ZKNHighPrecisionTimer::getFormattedTime(ZKNString* out) const {
    if (!m_started) return DVZIC1216W;
    if (!m_stopped) return DVZIC1217W;
    return getFormattedTime(m_stop - m_start, out);
}

// Seconds always take two digits, minutes two when present, hours as many
// as they need: "00.004", "01:05.432", "1:02:03.004".
unsigned long ZKNHighPrecisionTimer::getFormattedTime(int64_t milliseconds, ZKNString* out) {
    if (milliseconds < 0) return DVZIC1221W;
    // For 3723004 this gives 1 hour, 62 % 60 = 2 minutes, 3723 % 60 = 3 seconds and 4
    // milliseconds, so "1:02:03.004". Hours have no remainder taken and may pass 24.
    const int64_t hours = milliseconds / 3600000;
    const int64_t minutes = milliseconds / 60000 % 60;
    const int64_t seconds = milliseconds / 1000 % 60;
    const int64_t millis = milliseconds % 1000;
    // The largest int64_t value gives 13 hour digits, 23 characters in all, so the text is not
    // cut.
    char text[64];
    if (milliseconds >= 3600000)
        snprintf(text, sizeof text, "%lld:%02lld:%02lld.%03lld", static_cast<long long>(hours),
                 static_cast<long long>(minutes), static_cast<long long>(seconds), static_cast<long long>(millis));
    else if (milliseconds >= 60000)
        snprintf(text, sizeof text, "%02lld:%02lld.%03lld", static_cast<long long>(minutes),
                 static_cast<long long>(seconds), static_cast<long long>(millis));
    else
        snprintf(text, sizeof text, "%02lld.%03lld", static_cast<long long>(seconds), static_cast<long long>(millis));
    return out->set(text, -1) != 0 ? 0 : DVZIC0012E;
}
