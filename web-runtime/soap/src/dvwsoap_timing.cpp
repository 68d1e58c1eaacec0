/*
 * Keeps the poll interval and the retry wait, in milliseconds, as atomics that threads can read
 * while setForTests() changes them.
 */
#include "dvwsoap/dvwsoap_timing.h"

#include <atomic>

namespace dvwsoap_timing {

namespace {

constexpr int kPollIntervalMilliseconds = 60 * 1000;
constexpr int kRetryWaitMilliseconds = 30 * 1000;
std::atomic<int> g_poll{kPollIntervalMilliseconds};
std::atomic<int> g_retry{kRetryWaitMilliseconds};

}  // namespace

int pollIntervalMilliseconds() { return g_poll.load(std::memory_order_relaxed); }
int retryWaitMilliseconds() { return g_retry.load(std::memory_order_relaxed); }

// Zero or less restores the default: setForTests(50, 0) gives 50 and 30000.
void setForTests(int poll, int retry) {
    g_poll.store(poll > 0 ? poll : kPollIntervalMilliseconds, std::memory_order_relaxed);
    g_retry.store(retry > 0 ? retry : kRetryWaitMilliseconds, std::memory_order_relaxed);
}

}  // namespace dvwsoap_timing
