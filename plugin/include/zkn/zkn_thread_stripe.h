/* The stripe of the calling thread: counters that every request writes are
 * kept once per stripe, each on a cache line of its own, so that threads on
 * different cores write different memory. Threads take the numbers in turn
 * (0, 1, 2, ...) on their first call, so the first threads of a process each
 * get a stripe of their own; the number is taken modulo the caller's stripe
 * count. */
#ifndef ZKN_THREAD_STRIPE_H
#define ZKN_THREAD_STRIPE_H

/* stripes > 0: this thread's stripe, 0 .. stripes-1. */
int zkn_thread_stripe(int stripes);

#endif
