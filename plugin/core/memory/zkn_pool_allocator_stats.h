// The process's list of allocators that keep statistics, and its reporter.
#ifndef ZKN_POOL_ALLOCATOR_STATS_H
#define ZKN_POOL_ALLOCATOR_STATS_H

#include "zkn/zkn_pool_allocator.h"

// An allocator made with statistics joins the process's list; deleting it
// leaves the list (and, in the daemon, the statistics service).
void zkn_alloc_stats_register(zkn_allocator_t* allocator);
void zkn_alloc_stats_unregister(zkn_allocator_t* allocator);

// The twelve counters' report labels ("%ld" formats), in report order.
extern const char* const zkn_alloc_stat_labels[12];
int64_t zkn_alloc_stat_value(const zkn_alloc_stats_t& stats, int index);
// Sets the counters of blocks and bytes allocated and freed to 0.
void zkn_allocator_reset_counters(zkn_allocator_t* allocator);

#endif
