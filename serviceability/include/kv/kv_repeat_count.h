// When an event that someone outside can repeat at will (a client that
// leaves mid-answer, a connection closed to make room for a newer one) is
// told: the first in full, the ones after it only counted, and one line an
// interval at most tells how many came since the full line or the last
// such count line. An interval that passes with nothing counted makes the
// next one news again: it is told in full. The caller tells (its message,
// its routing); this only says when and how many. Any thread.
#ifndef KV_REPEAT_COUNT_H
#define KV_REPEAT_COUNT_H

#include <atomic>
#include <cstdint>
#include <limits>

class KvRepeatCount {
  public:
    // One more occurrence at `nowMs` (a monotonic clock's): true when the
    // caller tells it in full now, false when it is counted (then
    // takeDue() may have a count line due).
    bool occurred(int64_t nowMs, int64_t intervalMs) {
        total_.fetch_add(1, std::memory_order_relaxed);
        if (claimLine(nowMs, intervalMs, true)) return true;
        pending_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    // The occurrences counted since the last line, when a count line of
    // them is due at `nowMs` (the caller tells them); 0 when none is.
    uint64_t takeDue(int64_t nowMs, int64_t intervalMs) {
        if (pending_.load(std::memory_order_relaxed) == 0) return 0;
        if (!claimLine(nowMs, intervalMs, false)) return 0;
        return pending_.exchange(0, std::memory_order_relaxed);
    }
    // Occurrences so far, told or counted.
    uint64_t total() const { return total_.load(std::memory_order_relaxed); }
    // As new: the next occurrence is told in full.
    void forget() {
        pending_.store(0, std::memory_order_relaxed);
        lastLineMs_.store(kNever, std::memory_order_relaxed);
    }

  private:
    static constexpr int64_t kNever = std::numeric_limits<int64_t>::min();

    // A line may be written now, and this thread won the right to write
    // it: a full line only when nothing waits to be counted (the count
    // line of what came meanwhile goes first), a count line only when
    // something does.
    bool claimLine(int64_t nowMs, int64_t intervalMs, bool full) {
        int64_t last = lastLineMs_.load(std::memory_order_relaxed);
        if (last != kNever && nowMs - last < intervalMs) return false;
        if ((pending_.load(std::memory_order_relaxed) == 0) != full) return false;
        return lastLineMs_.compare_exchange_strong(last, nowMs, std::memory_order_relaxed);
    }

    std::atomic<uint64_t> total_{0};
    std::atomic<uint64_t> pending_{0};  // counted since the last line
    std::atomic<int64_t> lastLineMs_{kNever};
};

#endif
