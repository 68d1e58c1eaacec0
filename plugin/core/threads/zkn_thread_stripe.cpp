/*
 * Numbers threads in order of first call; a thread's stripe is its number modulo the count.
 */
#include "zkn/zkn_thread_stripe.h"

#include <atomic>

int zkn_thread_stripe(int stripes) {
    static std::atomic<unsigned> next{0};
    thread_local const unsigned mine = next.fetch_add(1, std::memory_order_relaxed);
    return static_cast<int>(mine % static_cast<unsigned>(stripes));
}
