// Waiting for the event a test is about: the condition is looked at every
// couple of milliseconds until it holds or a generous deadline passes (a
// loaded machine is slow, never wrong).
#ifndef KVTEST_EVENTUALLY_H
#define KVTEST_EVENTUALLY_H

#include <chrono>
#include <thread>

namespace kvtest {

template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace kvtest

#endif
