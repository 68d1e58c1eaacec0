// The process's list of allocators that keep statistics, and its reporter.
#ifndef ZKN_POOL_ALLOCATOR_STATS_H
#define ZKN_POOL_ALLOCATOR_STATS_H

#include "zkn/zkn_pool_allocator.h"

void zkn_alloc_stats_register(zkn_allocator_t* allocator);
void zkn_alloc_stats_unregister(zkn_allocator_t* allocator);

#endif
