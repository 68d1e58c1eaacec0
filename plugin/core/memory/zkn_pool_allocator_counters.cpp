// The pool allocators' twelve statistics counters: their labels, and
// printing them.
#include <stdio.h>

#include "zkn_pool_allocator_stats.h"

const char* const zkn_alloc_stat_labels[12] = {
    "min block size:     %ld", "max block size:     %ld", "blocks available:   %ld",
    "blocks allocated:   %ld", "blocks freed:       %ld", "blocks gced:        %ld",
    "blocks outstanding: %ld", "bytes available:    %ld", "bytes allocated:    %ld",
    "bytes freed:        %ld", "bytes gced:         %ld", "bytes outstanding:  %ld"};

int64_t zkn_alloc_stat_value(const zkn_alloc_stats_t& stats, int index) {
    const int64_t* all = &stats.min_block_size;
    return all[index];
}

extern "C" void zkn_allocator_dump_stats(zkn_allocator_t* a) {
    zkn_alloc_stats_t s;
    zkn_allocator_get_stats(a, &s);
    for (int i = 0; i < 12; ++i) {
        printf(zkn_alloc_stat_labels[i], static_cast<long>(zkn_alloc_stat_value(s, i)));
        putchar('\n');
    }
    fflush(stdout);
}
