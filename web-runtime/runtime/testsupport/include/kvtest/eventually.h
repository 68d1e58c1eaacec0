// Waits for the event a test is about: true as soon as the condition
// holds, false when it still does not after the bound (a bound far above
// what the event takes on a loaded machine, never a measure of speed).
#ifndef KVTEST_EVENTUALLY_H
#define KVTEST_EVENTUALLY_H

#include <chrono>
#include <functional>
#include <thread>

namespace kvtest {

inline bool eventually(const std::function<bool()>& condition, int seconds = 60) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace kvtest

#endif
