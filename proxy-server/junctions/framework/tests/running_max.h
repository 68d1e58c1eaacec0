// The largest value many threads have seen, kept in one atomic.
#ifndef JCTFW_TESTS_RUNNING_MAX_H
#define JCTFW_TESTS_RUNNING_MAX_H

#include <atomic>

namespace jctfw {

template <typename T>
void raiseTo(std::atomic<T>& most, T value) {
    T seen = most.load();
    while (value > seen && !most.compare_exchange_weak(seen, value)) {
    }
}

}  // namespace jctfw

#endif
