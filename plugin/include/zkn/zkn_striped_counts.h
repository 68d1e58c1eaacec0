/* A few statistics counts that every request changes, kept once per thread
 * stripe (zkn_thread_stripe) on cache lines of their own and summed when
 * read: counting takes no lock and writes no line another core writes. A
 * count read while requests count sees each stripe at some moment of the
 * read; a reset while requests count may keep a count made during it. */
#ifndef ZKN_STRIPED_COUNTS_H
#define ZKN_STRIPED_COUNTS_H

#include <stdint.h>

#include <atomic>

#include "zkn/zkn_thread_stripe.h"

template <int N>
class ZKNStripedCounts {
public:
    void add(int which, int64_t amount = 1) {
        mine().counts[which].fetch_add(amount, std::memory_order_relaxed);
    }
    /* Raises this thread's maximum of `which` to value. */
    void raise(int which, int64_t value) {
        std::atomic<int64_t>& count = mine().counts[which];
        int64_t seen = count.load(std::memory_order_relaxed);
        while (value > seen && !count.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
        }
    }
    int64_t sum(int which) const {
        int64_t total = 0;
        for (const Stripe& s : m_stripes) total += s.counts[which].load(std::memory_order_relaxed);
        return total;
    }
    /* The largest value raised to (0 when none). */
    int64_t maximum(int which) const {
        int64_t most = 0;
        for (const Stripe& s : m_stripes) {
            const int64_t v = s.counts[which].load(std::memory_order_relaxed);
            if (v > most) most = v;
        }
        return most;
    }
    void reset() {
        for (Stripe& s : m_stripes)
            for (std::atomic<int64_t>& c : s.counts) c.store(0, std::memory_order_relaxed);
    }

private:
    static constexpr int c_stripes = 32;
    struct alignas(64) Stripe {
        std::atomic<int64_t> counts[N] = {};
    };
    Stripe& mine() { return m_stripes[zkn_thread_stripe(c_stripes)]; }

    Stripe m_stripes[c_stripes];
};

#endif
