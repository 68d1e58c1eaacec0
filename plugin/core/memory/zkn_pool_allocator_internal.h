// Layout of the pool allocator and its blocks, shared by its source files.
#ifndef ZKN_POOL_ALLOCATOR_INTERNAL_H
#define ZKN_POOL_ALLOCATOR_INTERNAL_H

#include <pthread.h>

#include "zkn/zkn_pool_allocator.h"

struct zkn_alloc_node {
    zkn_alloc_node* next;
    zkn_alloc_node* prev;
};

// Fixed block: node, allocator, data, guard.
struct zkn_alloc_header_t {
    zkn_alloc_node node;
    zkn_allocator_t* allocator;
};

// Variable block: node, current size, allocator, data, guard.
struct zkn_alloc_var_header_t {
    zkn_alloc_node node;
    uint64_t size;
    zkn_allocator_t* allocator;
};

// Guard-page block: this node at the start of the region, then inside the
// pages a header ending right below the (8-byte rounded) data, the data
// ending at a page boundary, and one inaccessible page.
struct zkn_alloc_gp_node_t {
    zkn_alloc_node node;
    char* page_start;
    void* header;
    uint64_t pages;
};

struct zkn_alloc_gp_header_t {
    void* region;
    uint64_t region_size;
    zkn_allocator_t* allocator;
};

struct zkn_alloc_gp_var_header_t {
    uint64_t size;
    void* region;
    uint64_t region_size;
    zkn_allocator_t* allocator;
};

struct zkn_allocator {
    zkn_alloc_node free_list;
    zkn_alloc_node alloc_list;
    uint32_t memory_type;
    char* name;
    pthread_mutex_t mutex;
    uint32_t n_total;
    uint32_t n_free;
    uint32_t flags;
    uint64_t block_size;
    unsigned char* pattern;
    size_t pattern_len;
    size_t page_size;
    pthread_t checker;
    pthread_cond_t checker_cond;
    int64_t checker_seconds;
    int64_t checker_nanoseconds;
    bool checker_running;
    bool checker_stop;
    bool mutex_ready;
    zkn_alloc_stats_t stats;
    zkn_allocator* stats_next;  // link of the process's reporting list
};

#endif
