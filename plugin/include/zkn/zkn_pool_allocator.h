/* The pool allocator: blocks taken from the C heap kept on a free and an
 * allocated list, handed out and taken back, all given back in one step by
 * garbage collection. The flags above 0xFFFFFF switch on debugging aids
 * (guard bytes, guard pages, double/foreign free detection, statistics). */
#ifndef ZKN_POOL_ALLOCATOR_H
#define ZKN_POOL_ALLOCATOR_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZKN_ALLOC_VARIABLE 0x1u
#define ZKN_ALLOC_GROW 0x2u
#define ZKN_ALLOC_NO_DELETE_OUTSTANDING 0x4u
#define ZKN_ALLOC_NO_LOCK 0x8u
#define ZKN_ALLOC_NAMED 0x10u
#define ZKN_ALLOC_GUARD_BYTES 0x1000000u
#define ZKN_ALLOC_OWN_PATTERN 0x2000000u
#define ZKN_ALLOC_GUARD_PAGES 0x4000000u
#define ZKN_ALLOC_STATS 0x10000000u
#define ZKN_ALLOC_CHECKER 0x80000000u
#define ZKN_ALLOC_DEBUG_FLAGS 0xFF000000u

/* Blocks added when a growing allocator runs dry. */
#define ZKN_ALLOC_GROW_STEP 10u

typedef struct zkn_allocator zkn_allocator_t;

/* The twelve counters, in report order. */
typedef struct zkn_alloc_stats {
    int64_t min_block_size;
    int64_t max_block_size;
    int64_t blocks_available;
    int64_t blocks_allocated;
    int64_t blocks_freed;
    int64_t blocks_gced;
    int64_t blocks_outstanding;
    int64_t bytes_available;
    int64_t bytes_allocated;
    int64_t bytes_freed;
    int64_t bytes_gced;
    int64_t bytes_outstanding;
} zkn_alloc_stats_t;

/* With ZKN_ALLOC_OWN_PATTERN: two trailing arguments, the pattern
 * (const unsigned char*) and its length (size_t). */
void zkn_allocator_new(uint32_t flags, uint32_t memory_type, const char* name,
                       uint64_t block_size, uint32_t initial_count, zkn_allocator_t** out,
                       unsigned long* status, ...);
void zkn_allocator_delete(zkn_allocator_t* allocator, unsigned long* status);

void* zkn_alloc(zkn_allocator_t* allocator);
void* zkn_alloc_var(zkn_allocator_t* allocator, uint64_t size);
void* zkn_realloc_var(void* block, uint64_t size);
void* zkn_alloc_dup(void* block);
void zkn_free(void* block);

void zkn_allocator_gc(zkn_allocator_t* allocator);
void zkn_allocator_grow(zkn_allocator_t* allocator, uint32_t count, unsigned long* status);
void zkn_allocator_set_stats_period(uint32_t seconds);
void zkn_alloc_set_guard_checker_period(zkn_allocator_t* allocator, int64_t seconds,
                                        int64_t nanoseconds);
void zkn_allocator_dump_stats(zkn_allocator_t* allocator);
void zkn_alloc_check_guards_no_lock(zkn_allocator_t* allocator);

int zkn_alloc_protect(void* address, size_t length);
int zkn_alloc_unprotect(void* address, size_t length);
char* zkn_alloc_get_page_start(void* address, size_t offset, size_t page_size);
void zkn_alloc_abort(void);

/* Read-only views for the layers above and for tests. */
const char* zkn_allocator_name(const zkn_allocator_t* allocator);
uint32_t zkn_allocator_flags(const zkn_allocator_t* allocator);
uint32_t zkn_allocator_memory_type(const zkn_allocator_t* allocator);
uint32_t zkn_allocator_total(zkn_allocator_t* allocator);
uint32_t zkn_allocator_free_count(zkn_allocator_t* allocator);
/* A consistent copy of the counters, taken under the allocator's lock. */
void zkn_allocator_get_stats(zkn_allocator_t* allocator, zkn_alloc_stats_t* out);
/* The allocator a block belongs to (null for a C-heap variable block). */
zkn_allocator_t* zkn_alloc_owner(const void* block);
/* Writes the statistics of every reporting allocator to the "Memory Types"
 * debug route now, as the statistics thread does each period. */
void zkn_allocator_report_stats(void);

#if ZKN_BUILD_DAEMON
/* Registers every allocator made with statistics, not yet registered, with
 * the base statistics service as "kvsarnik.memory.<memory type>" followed by
 * ".<name>" for a named allocator. An allocator whose memory type has no
 * text, or whose component the trace service refuses, is skipped. Deleting
 * an allocator withdraws its component. */
void zkn_allocator_stats_register(void);
#endif

#ifdef __cplusplus
}
#endif
#endif
