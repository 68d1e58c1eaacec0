// The pool allocator: blocks recycled through a free and an allocated list,
// with optional guard bytes, guard pages and free checks for debugging.
#include <errno.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "kv/kv_msg.h"
#include "pic_msgs.h"
#include "zkn/zkn_assert.h"
#include "zkn/zkn_thread_time.h"
#include "zkn_pool_allocator_internal.h"
#include "zkn_pool_allocator_stats.h"

namespace {

// Hands out blocks that carry their allocator in front of the data, so freeing and resizing need
// only the block pointer. grow_locked() puts new regions on the free list, take_locked() moves one
// to the allocated list, and release_locked() or zkn_allocator_gc() moves it back. Lists, counts
// and statistics are shared under the allocator's mutex; with ZKN_ALLOC_NO_LOCK the caller must
// keep threads apart. Functions ending in _locked expect the lock to be held already.
const unsigned char kDefaultPattern[16] = {0x60, 0x0D, 0xCA, 0xFE, 0x60, 0x0D, 0xCA, 0xFE,
                                           0x60, 0x0D, 0xCA, 0xFE, 0x60, 0x0D, 0xCA, 0xFE};
// The list node sits at the start of the region, ahead of the first protected page, so that the
// lists can be walked while a block's pages are closed.
constexpr size_t kGpNodeSize = sizeof(zkn_alloc_gp_node_t);

// 40 stays 40 and 41 becomes 48.
uint64_t round8(uint64_t n) { return (n + 7) & ~uint64_t{7}; }

// ---- lists ----
void list_init(zkn_alloc_node* head) { head->next = head->prev = head; }
bool list_empty(const zkn_alloc_node* head) { return head->next == head; }
// The node's own links are left stale, so it must be linked again or freed before anything walks
// from it.
void list_unlink(zkn_alloc_node* n) {
    n->prev->next = n->next;
    n->next->prev = n->prev;
}
void list_push_back(zkn_alloc_node* head, zkn_alloc_node* n) {
    n->prev = head->prev;
    n->next = head;
    head->prev->next = n;
    head->prev = n;
}
void list_push_front(zkn_alloc_node* head, zkn_alloc_node* n) {
    n->next = head->next;
    n->prev = head;
    head->next->prev = n;
    head->next = n;
}
bool list_contains(const zkn_alloc_node* head, const zkn_alloc_node* n) {
    for (const zkn_alloc_node* p = head->next; p != head; p = p->next)
        if (p == n) return true;
    return false;
}

// ---- forms ----
bool is_variable(const zkn_allocator_t* a) { return (a->flags & ZKN_ALLOC_VARIABLE) != 0; }
bool has_guard_pages(const zkn_allocator_t* a) { return (a->flags & ZKN_ALLOC_GUARD_PAGES) != 0; }
bool has_guard_bytes(const zkn_allocator_t* a) { return (a->flags & ZKN_ALLOC_GUARD_BYTES) != 0; }
bool keeps_stats(const zkn_allocator_t* a) { return (a->flags & ZKN_ALLOC_STATS) != 0; }
// The length field may be set for other debug forms too, so it counts only when guard bytes are
// on.
size_t pattern_len(const zkn_allocator_t* a) { return has_guard_bytes(a) ? a->pattern_len : 0; }

size_t gp_header_size(const zkn_allocator_t* a) {
    return is_variable(a) ? sizeof(zkn_alloc_gp_var_header_t) : sizeof(zkn_alloc_gp_header_t);
}

// The allocator pointer is the last word of the header. Data of 41 bytes that ends at a page end E
// starts at E-41, which rounds down to E-48, where the header ends; the word is at E-56.
zkn_allocator_t** owner_word(const void* data) {
    uintptr_t aligned = reinterpret_cast<uintptr_t>(data) & ~uintptr_t{7};
    return reinterpret_cast<zkn_allocator_t**>(aligned - sizeof(void*));
}

// With guard pages the data ends exactly where the closed last page begins, so the first byte past
// it faults. The price is alignment: a 41-byte block starts at an odd address. In the variable
// form the size is read from the header, which must be accessible.
char* data_of(const zkn_allocator_t* a, zkn_alloc_node* n) {
    if (has_guard_pages(a)) {
        auto* g = reinterpret_cast<zkn_alloc_gp_node_t*>(n);
        char* end = g->page_start + (g->pages - 1) * a->page_size;
        uint64_t size = is_variable(a)
                            ? static_cast<zkn_alloc_gp_var_header_t*>(g->header)->size
                            : a->block_size;
        return end - size;
    }
    return reinterpret_cast<char*>(n) +
           (is_variable(a) ? sizeof(zkn_alloc_var_header_t) : sizeof(zkn_alloc_header_t));
}

// The inverse of data_of(). With guard pages the distance to the region start varies, so the
// header records it, and that header must be readable.
zkn_alloc_node* node_of(const zkn_allocator_t* a, void* data) {
    if (has_guard_pages(a)) {
        char* header = reinterpret_cast<char*>(owner_word(data)) + sizeof(void*) -
                       gp_header_size(a);
        void* region = is_variable(a)
                           ? reinterpret_cast<zkn_alloc_gp_var_header_t*>(header)->region
                           : reinterpret_cast<zkn_alloc_gp_header_t*>(header)->region;
        return static_cast<zkn_alloc_node*>(region);
    }
    return reinterpret_cast<zkn_alloc_node*>(
        static_cast<char*>(data) -
        (is_variable(a) ? sizeof(zkn_alloc_var_header_t) : sizeof(zkn_alloc_header_t)));
}

uint64_t size_of(const zkn_allocator_t* a, zkn_alloc_node* n) {
    if (!is_variable(a)) return a->block_size;
    if (has_guard_pages(a))
        return static_cast<zkn_alloc_gp_var_header_t*>(
                   reinterpret_cast<zkn_alloc_gp_node_t*>(n)->header)
            ->size;
    return reinterpret_cast<zkn_alloc_var_header_t*>(n)->size;
}

// The pattern follows the exact data size without rounding, so even an overrun of one byte hits
// it.
void write_pattern(const zkn_allocator_t* a, zkn_alloc_node* n) {
    if (has_guard_bytes(a)) memcpy(data_of(a, n) + size_of(a, n), a->pattern, a->pattern_len);
}

// ---- guard pages ----
size_t gp_data_pages(const zkn_alloc_gp_node_t* g) { return g->pages - 1; }

void gp_protect_all(const zkn_allocator_t* a, zkn_alloc_gp_node_t* g) {
    zkn_alloc_protect(g->page_start, g->pages * a->page_size);
}
void gp_unprotect_all(const zkn_allocator_t* a, zkn_alloc_gp_node_t* g) {
    zkn_alloc_unprotect(g->page_start, g->pages * a->page_size);
}
void gp_open_data(const zkn_allocator_t* a, zkn_alloc_gp_node_t* g) {
    zkn_alloc_unprotect(g->page_start, gp_data_pages(g) * a->page_size);
}
void gp_close_data(const zkn_allocator_t* a, zkn_alloc_gp_node_t* g) {
    zkn_alloc_protect(g->page_start, gp_data_pages(g) * a->page_size);
}

// Three extra pages cover the worst case: up to a page less one byte lost in aligning the start,
// as much again in rounding the data up to whole pages, and the guard page itself. Protection thus
// never reaches memory outside the region.
uint64_t gp_region_size(const zkn_allocator_t* a, uint64_t size) {
    // The header rides on top so that the data still ends on a page boundary
    // however the region start falls.
    return round8(size) + 3 * a->page_size + kGpNodeSize + gp_header_size(a);
}

// Lays a guard-page block out in its region for a data size; the pages are
// left accessible.
void gp_layout(zkn_allocator_t* a, void* region, uint64_t region_size, uint64_t size) {
    auto* g = static_cast<zkn_alloc_gp_node_t*>(region);
    size_t page = a->page_size;
    uint64_t data_bytes = gp_header_size(a) + round8(size);
    // With 4096-byte pages, 5000 bytes of header and data need 2 data pages, and pages becomes 3
    // with the guard page.
    uint64_t data_pages = (data_bytes + page - 1) / page;
    g->page_start = zkn_alloc_get_page_start(region, kGpNodeSize, page);
    g->pages = data_pages + 1;
    char* data_end = g->page_start + data_pages * page;
    // The header is placed back from the end of the data pages, against the rounded data, where
    // owner_word() looks for it.
    char* header = data_end - round8(size) - gp_header_size(a);
    g->header = header;
    if (is_variable(a)) {
        auto* h = reinterpret_cast<zkn_alloc_gp_var_header_t*>(header);
        h->size = size;
        h->region = region;
        h->region_size = region_size;
        h->allocator = a;
    } else {
        auto* h = reinterpret_cast<zkn_alloc_gp_header_t*>(header);
        h->region = region;
        h->region_size = region_size;
        h->allocator = a;
    }
}

// ---- locking ----
void lock(zkn_allocator_t* a) {
    if ((a->flags & ZKN_ALLOC_NO_LOCK) == 0 && pthread_mutex_lock(&a->mutex) != 0)
        zkn_assert_fail(__FILE__, __LINE__, "0");
}
void unlock(zkn_allocator_t* a) {
    if ((a->flags & ZKN_ALLOC_NO_LOCK) == 0 && pthread_mutex_unlock(&a->mutex) != 0)
        zkn_assert_fail(__FILE__, __LINE__, "0");
}

// ---- blocks ----
// Makes one region of the allocator's form for a data size; null when the
// C heap refuses.
zkn_alloc_node* new_region(zkn_allocator_t* a, uint64_t size) {
    if (has_guard_pages(a)) {
        uint64_t region_size = gp_region_size(a, size);
        void* region = malloc(region_size);
        if (region == nullptr) return nullptr;
        gp_layout(a, region, region_size, size);
        auto* g = static_cast<zkn_alloc_gp_node_t*>(region);
        // A free block stays closed, so any use of it faults; only the node in front remains
        // readable.
        gp_protect_all(a, g);
        return &g->node;
    }
    if (is_variable(a)) {
        auto* h = static_cast<zkn_alloc_var_header_t*>(
            malloc(sizeof(zkn_alloc_var_header_t) + size + pattern_len(a)));
        if (h == nullptr) return nullptr;
        // The size goes in first because write_pattern() finds the end of the data through it.
        h->size = size;
        h->allocator = a;
        write_pattern(a, &h->node);
        return &h->node;
    }
    auto* h = static_cast<zkn_alloc_header_t*>(
        malloc(sizeof(zkn_alloc_header_t) + size + pattern_len(a)));
    if (h == nullptr) return nullptr;
    h->allocator = a;
    write_pattern(a, &h->node);
    return &h->node;
}

void free_region(zkn_allocator_t* a, zkn_alloc_node* n) {
    // The C heap may write into or reuse this memory, so all pages must be accessible before
    // free().
    if (has_guard_pages(a)) gp_unprotect_all(a, reinterpret_cast<zkn_alloc_gp_node_t*>(n));
    free(n);
}

// A refused region does not end the loop. If one of four fails, the other three are on the free
// list and counted, and the status still reports the error.
void grow_locked(zkn_allocator_t* a, uint32_t count, unsigned long* status) {
    *status = 0;
    for (uint32_t i = 0; i < count; ++i) {
        zkn_alloc_node* n = new_region(a, a->block_size);
        if (n == nullptr) {
            *status = DVZIC0012E;
            continue;
        }
        a->n_total++;
        a->n_free++;
        list_push_back(&a->free_list, n);
        if (keeps_stats(a)) {
            a->stats.blocks_available++;
            a->stats.bytes_available += static_cast<int64_t>(a->block_size);
        }
    }
}

// Only handed-out blocks are checked, so an overrun shows at the next call that checks and not
// when it happens. The cost grows with the number of blocks outstanding.
void check_guards_locked(zkn_allocator_t* a) {
    if (!has_guard_bytes(a)) return;
    for (zkn_alloc_node* n = a->alloc_list.next; n != &a->alloc_list; n = n->next)
        if (memcmp(data_of(a, n) + size_of(a, n), a->pattern, a->pattern_len) != 0)
            zkn_alloc_abort();
}

// Resizes a taken (unlinked) variable block to a new data size; null when
// the C heap refuses, the block then being unchanged.
zkn_alloc_node* resize_region(zkn_allocator_t* a, zkn_alloc_node* n, uint64_t size) {
    if (has_guard_pages(a)) {
        auto* g = reinterpret_cast<zkn_alloc_gp_node_t*>(n);
        // realloc() may read, copy and free the old region, which would fault on closed pages.
        gp_unprotect_all(a, g);
        uint64_t region_size = gp_region_size(a, size);
        void* region = realloc(n, region_size);
        if (region == nullptr) {
            gp_protect_all(a, g);
            return nullptr;
        }
        // The place of the data depends on its size and on where the region falls, so a resize
        // does not keep the contents reachable in this form. That is why zkn_realloc_var() copies
        // into a second block instead.
        gp_layout(a, region, region_size, size);
        auto* moved = static_cast<zkn_alloc_gp_node_t*>(region);
        // Only the guard page is closed again; the data pages stay open for the block's new user.
        zkn_alloc_protect(moved->page_start + gp_data_pages(moved) * a->page_size, a->page_size);
        return &moved->node;
    }
    auto* h = static_cast<zkn_alloc_var_header_t*>(
        realloc(n, sizeof(zkn_alloc_var_header_t) + size + pattern_len(a)));
    if (h == nullptr) return nullptr;
    h->size = size;
    // The end of the data has moved, so the pattern has to be written again behind it.
    write_pattern(a, &h->node);
    return &h->node;
}

// Takes a block of the given size off the free list; `reserve` free blocks
// must remain afterwards. Holds the lock.
void* take_locked(zkn_allocator_t* a, uint64_t size, uint32_t reserve) {
    check_guards_locked(a);
    // With a reserve of 1, a single free block is not enough: 1 < 2 leads to growth or, without
    // ZKN_ALLOC_GROW, to null.
    if (a->n_free < 1 + reserve) {
        if ((a->flags & ZKN_ALLOC_GROW) == 0) return nullptr;
        unsigned long st = 0;
        grow_locked(a, ZKN_ALLOC_GROW_STEP, &st);
        // Growth that fails in part also ends in null, but the regions it did make stay on the
        // free list for later calls.
        if (st != 0 || a->n_free < 1 + reserve) return nullptr;
    }
    zkn_alloc_node* n = a->free_list.next;
    // The block must leave the list before any resize, since realloc() may move the node and its
    // neighbours would point at freed memory.
    list_unlink(n);
    a->n_free--;
    if (has_guard_pages(a)) {
        auto* g = reinterpret_cast<zkn_alloc_gp_node_t*>(n);
        zkn_alloc_unprotect(g->page_start, a->page_size);  // the header
        if (size_of(a, n) != size) {
            zkn_alloc_node* resized = resize_region(a, n, size);
            if (resized == nullptr) {
                // The failed resize left the block whole, so it is closed and put back and the
                // count restored; the caller sees only a null result.
                gp_protect_all(a, g);
                list_push_front(&a->free_list, n);
                a->n_free++;
                return nullptr;
            }
            n = resized;
        }
        gp_open_data(a, reinterpret_cast<zkn_alloc_gp_node_t*>(n));
    } else if (is_variable(a) && size_of(a, n) != size) {
        // The block is brought to exactly the requested size, smaller or larger, and keeps that
        // size when it returns to the free list.
        zkn_alloc_node* resized = resize_region(a, n, size);
        if (resized == nullptr) {
            list_push_front(&a->free_list, n);
            a->n_free++;
            return nullptr;
        }
        n = resized;
    }
    list_push_back(&a->alloc_list, n);
    if (keeps_stats(a)) {
        auto& s = a->stats;
        int64_t bytes = static_cast<int64_t>(size);
        if (bytes > s.max_block_size) s.max_block_size = bytes;
        if (bytes < s.min_block_size) s.min_block_size = bytes;
        s.blocks_available--;
        s.blocks_allocated++;
        s.blocks_outstanding++;
        s.bytes_available -= bytes;
        s.bytes_allocated += bytes;
        s.bytes_outstanding += bytes;
    }
    return data_of(a, n);
}

// The format must take a pointer and then a string. abort() follows because the signal sent by
// zkn_alloc_abort() may be handled, in which case that call returns.
[[noreturn]] void bad_free(zkn_allocator_t* a, void* block, const char* format) {
    unsigned long st = 0;
    char* type = kv_msg_get_msg_utf8(a->memory_type, &st);
    fprintf(stderr, format, block, (type != nullptr && st == 0) ? type : "<unknown>");
    fflush(stderr);
    free(type);
    zkn_alloc_abort();
    abort();
}

// Returns a handed-out block to the free list. Holds the lock.
void release_locked(zkn_allocator_t* a, void* block) {
    zkn_alloc_node* n = node_of(a, block);
    // Searching the lists takes time in proportion to their length and is done only with debug
    // flags. A block found on the free list was freed twice; one on neither list is not a block of
    // this allocator.
    if ((a->flags & ZKN_ALLOC_DEBUG_FLAGS) != 0 && !list_contains(&a->alloc_list, n)) {
        if (list_contains(&a->free_list, n))
            bad_free(a, block, "Double free of %p for allocator %s\n");
        bad_free(a, block, "Freeing memory of wrong type %p for allocator %s\n");
    }
    if (has_guard_pages(a) || is_variable(a)) {
        if (*owner_word(block) != a) zkn_assert_fail(__FILE__, __LINE__, "allocator == h->allocator");
    } else if (reinterpret_cast<zkn_alloc_header_t*>(n)->allocator != a) {
        zkn_assert_fail(__FILE__, __LINE__,
                        "allocator == ((zkn_alloc_header_t*)alloc)->allocator");
    }
    // The size may lie in the header, which closing the pages makes unreadable, so it is read
    // first.
    uint64_t size = size_of(a, n);
    if (has_guard_pages(a)) gp_close_data(a, reinterpret_cast<zkn_alloc_gp_node_t*>(n));
    list_unlink(n);
    // Put at the front, where take_locked() takes from, the block freed last is reused first. New
    // and collected blocks go to the back.
    list_push_front(&a->free_list, n);
    a->n_free++;
    if (keeps_stats(a)) {
        auto& s = a->stats;
        int64_t bytes = static_cast<int64_t>(size);
        s.blocks_freed++;
        s.blocks_outstanding--;
        s.blocks_available++;
        s.bytes_freed += bytes;
        s.bytes_outstanding -= bytes;
        s.bytes_available += bytes;
    }
}

// Name rule: letters, digits and '_' stay, blanks and other punctuation
// become '-', any other byte "xHH".
char* sanitise_name(const char* name) {
    size_t len = strlen(name);
    // The worst case is three characters for each byte, plus the terminator. A space becomes "-"
    // and a byte of value 233 becomes "xE9".
    char* out = static_cast<char*>(malloc(len * 3 + 1));
    if (out == nullptr) return nullptr;
    char* p = out;
    for (size_t i = 0; i < len; ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '_')
            *p++ = static_cast<char>(c);
        else if (c == ' ' || c == '\t' || (c >= 0x21 && c <= 0x7e))
            *p++ = '-';
        else
            p += sprintf(p, "x%02X", c);
    }
    *p = '\0';
    return out;
}

// The mutex is held except during the timed wait, so each check sees the allocated list at rest.
// It is locked directly because ZKN_ALLOC_CHECKER always turns locking on.
void* checker_main(void* arg) {
    auto* a = static_cast<zkn_allocator_t*>(arg);
    pthread_mutex_lock(&a->mutex);
    while (!a->checker_stop) {
        // The period is read anew in each round, so that a change takes effect at the next wait.
        zkn_timespan_t span{a->checker_seconds, a->checker_nanoseconds};
        struct timespec deadline;
        zknthread_get_expiration_np(&span, &deadline);
        int rc = pthread_cond_timedwait(&a->checker_cond, &a->mutex, &deadline);
        if (a->checker_stop) break;
        // A wake-up before the deadline is a period change: wait anew.
        if (rc == ETIMEDOUT) check_guards_locked(a);
    }
    pthread_mutex_unlock(&a->mutex);
    return nullptr;
}

// Also clears up an allocator that is only partly built, relying on initialised lists and on
// zeroed fields for whatever was not reached. The mutex must not be held, and blocks still on the
// allocated list are not touched.
void destroy(zkn_allocator_t* a) {
    while (!list_empty(&a->free_list)) {
        zkn_alloc_node* n = a->free_list.next;
        list_unlink(n);
        free_region(a, n);
        a->n_free--;
    }
    if (a->mutex_ready) pthread_mutex_destroy(&a->mutex);
    if (a->pattern != kDefaultPattern) free(a->pattern);
    free(a->name);
    free(a);
}

}  // namespace

extern "C" {

void zkn_allocator_new(uint32_t flags, uint32_t memory_type, const char* name,
                       uint64_t block_size, uint32_t initial_count, zkn_allocator_t** out,
                       unsigned long* status, ...) {
    *out = nullptr;
    *status = 0;
    // Zeroed memory matters: the name, the counts, mutex_ready and checker_running must read as
    // unset if a later step fails.
    auto* a = static_cast<zkn_allocator_t*>(calloc(1, sizeof(zkn_allocator_t)));
    if (a == nullptr) {
        *status = DVZIC0012E;
        return;
    }
    list_init(&a->free_list);
    list_init(&a->alloc_list);
    a->pattern = const_cast<unsigned char*>(kDefaultPattern);
    if (name != nullptr) {
        // An empty name ends in the same status as a failed copy.
        a->name = name[0] != '\0' ? sanitise_name(name) : nullptr;
        if (a->name == nullptr) {
            *status = DVZIC0012E;
            destroy(a);
            return;
        }
    }
    // The order of these three lines decides conflicts. A checker needs the mutex and guard bytes,
    // so it cancels ZKN_ALLOC_NO_LOCK; an own pattern implies guard bytes; guard pages come last
    // and drop both guard byte flags.
    if (flags & ZKN_ALLOC_CHECKER) flags = (flags & ~ZKN_ALLOC_NO_LOCK) | ZKN_ALLOC_GUARD_BYTES;
    if (flags & ZKN_ALLOC_OWN_PATTERN) flags |= ZKN_ALLOC_GUARD_BYTES;
    if (flags & ZKN_ALLOC_GUARD_PAGES) flags &= ~(ZKN_ALLOC_GUARD_BYTES | ZKN_ALLOC_OWN_PATTERN);
    a->flags = flags;
    if ((flags & ZKN_ALLOC_NO_LOCK) == 0) {
        if (pthread_mutex_init(&a->mutex, nullptr) != 0) {
            *status = DVZIC0320E;
            destroy(a);
            return;
        }
        a->mutex_ready = true;
    }
    a->block_size = block_size;
    a->memory_type = memory_type;
    a->checker_seconds = 30;
    if (flags & ZKN_ALLOC_DEBUG_FLAGS) {
        if (flags & ZKN_ALLOC_GUARD_PAGES) a->page_size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        // The extra arguments are read only if the flag survived the steps above. The caller must
        // then pass a pointer and a real size_t, as variadic arguments are not converted.
        if (flags & ZKN_ALLOC_OWN_PATTERN) {
            va_list ap;
            va_start(ap, status);
            const unsigned char* pattern = va_arg(ap, const unsigned char*);
            size_t len = va_arg(ap, size_t);
            va_end(ap);
            // A null pattern or a zero length falls back to the built-in pattern, whose 16-byte
            // length is filled in below.
            if (pattern != nullptr && len != 0) {
                a->pattern = static_cast<unsigned char*>(malloc(len));
                if (a->pattern == nullptr) {
                    a->pattern = const_cast<unsigned char*>(kDefaultPattern);
                    *status = DVZIC0012E;
                    destroy(a);
                    return;
                }
                memcpy(a->pattern, pattern, len);
                a->pattern_len = len;
            }
        }
        if (a->pattern_len == 0) a->pattern_len = sizeof(kDefaultPattern);
        if (flags & ZKN_ALLOC_CHECKER) {
            // The pattern, its length and the period are set before the thread starts, because it
            // uses them without further notice. If the thread cannot start, the condition is
            // destroyed here, as destroy() does not do it.
            pthread_cond_init(&a->checker_cond, nullptr);
            if (pthread_create(&a->checker, nullptr, checker_main, a) != 0) {
                pthread_cond_destroy(&a->checker_cond);
                *status = DVZIC0320E;
                destroy(a);
                return;
            }
            a->checker_running = true;
        }
        if (flags & ZKN_ALLOC_STATS) zkn_alloc_stats_register(a);
    }
    uint32_t count = initial_count;
    // The extra block is the one zkn_alloc_var() keeps in reserve: an initial count of 4 makes 5
    // regions, so 4 can be handed out without growth.
    if (is_variable(a) && has_guard_pages(a)) count++;
    lock(a);
    grow_locked(a, count, status);
    unlock(a);
    if (*status != 0) {
        unsigned long ignored = 0;
        a->flags &= ~ZKN_ALLOC_NO_DELETE_OUTSTANDING;
        // Deletion stops the checker, leaves the statistics list and frees the regions that were
        // made. Its own status is dropped so that the caller gets the one from the growth.
        zkn_allocator_delete(a, &ignored);
        return;
    }
    // take_locked() only lowers the minimum, so a starting value of 0 would never change. From 40,
    // a request for 100 bytes gives a minimum of 40 and a maximum of 100.
    a->stats.min_block_size = a->stats.max_block_size = static_cast<int64_t>(block_size);
    *out = a;
}

void zkn_allocator_delete(zkn_allocator_t* a, unsigned long* status) {
    *status = 0;
    // A failed lock comes back as a status here, whereas lock() would assert.
    if ((a->flags & ZKN_ALLOC_NO_LOCK) == 0 && pthread_mutex_lock(&a->mutex) != 0) {
        *status = DVZIC0322E;
        return;
    }
    check_guards_locked(a);
    if (a->checker_running) {
        a->checker_stop = true;
        pthread_cond_broadcast(&a->checker_cond);
        // The checker needs the mutex to return from its wait and see the stop flag, so joining it
        // with the lock held would never end.
        unlock(a);
        pthread_join(a->checker, nullptr);
        lock(a);
        pthread_cond_destroy(&a->checker_cond);
        a->checker_running = false;
    }
    if (keeps_stats(a)) {
        // The reporter takes the list's lock and then an allocator's: leave
        // the list without holding this allocator's lock, or the two orders
        // could deadlock.
        unlock(a);
        zkn_alloc_stats_unregister(a);
        lock(a);
    }
    // The difference between the counts is the number of blocks still out: with 4 made and 3 free,
    // the deletion is refused.
    if ((a->flags & ZKN_ALLOC_NO_DELETE_OUTSTANDING) && a->n_free != a->n_total) {
        *status = DVZIC0013E;
        unlock(a);
        return;
    }
    while (!list_empty(&a->free_list)) {
        zkn_alloc_node* n = a->free_list.next;
        list_unlink(n);
        free_region(a, n);
        a->n_free--;
    }
    // The list is empty by now, so any other count means that the list and the counter disagree.
    if (a->n_free != 0) zkn_assert_fail(__FILE__, __LINE__, "allocator->n_free == 0");
    // destroy() ends the life of the mutex, which must not be locked at that point.
    unlock(a);
    destroy(a);
}

void* zkn_alloc(zkn_allocator_t* a) {
    lock(a);
    void* block = take_locked(a, a->block_size, 0);
    unlock(a);
    return block;
}

void* zkn_alloc_var(zkn_allocator_t* a, uint64_t size) {
    // Without an allocator the block comes from the C heap but still gets a header with a null
    // owner, by which freeing, resizing and duplicating recognise it.
    if (a == nullptr) {
        auto* h = static_cast<zkn_alloc_var_header_t*>(malloc(sizeof(zkn_alloc_var_header_t) + size));
        if (h == nullptr) return nullptr;
        h->size = size;
        h->allocator = nullptr;
        return h + 1;
    }
    lock(a);
    // With guard pages one free block is held back so that zkn_realloc_var(), which asks with a
    // reserve of 0, has a second block to copy into.
    void* block = take_locked(a, size, has_guard_pages(a) ? 1 : 0);
    unlock(a);
    return block;
}

void* zkn_realloc_var(void* block, uint64_t size) {
    // Unlike realloc(), a null block is not a request for a new one: there is no header to tell
    // which allocator to use.
    if (block == nullptr) return nullptr;
    zkn_allocator_t* a = *owner_word(block);
    if (a == nullptr) {
        auto* h = static_cast<zkn_alloc_var_header_t*>(block) - 1;
        if (size == 0) {
            free(h);
            return nullptr;
        }
        // The block and its recorded size stay as they are: asking for 40 bytes of a 100-byte
        // block still leaves 100, which a later zkn_alloc_dup() copies in full.
        if (size <= h->size) return block;
        auto* grown = static_cast<zkn_alloc_var_header_t*>(
            realloc(h, sizeof(zkn_alloc_var_header_t) + size));
        if (grown == nullptr) return nullptr;
        grown->size = size;
        return grown + 1;
    }
    if (!is_variable(a))
        zkn_assert_fail(__FILE__, __LINE__, "(allocator->flags & ZKN_ALLOC_VARIABLE) != 0");
    if (size == 0) {
        zkn_free(block);
        return nullptr;
    }
    lock(a);
    check_guards_locked(a);
    zkn_alloc_node* n = node_of(a, block);
    // Read before the resize, which overwrites the size in the header.
    uint64_t old_size = size_of(a, n);
    void* result = nullptr;
    if (has_guard_pages(a)) {
        // The new block is taken before the old one is released, so on failure the caller still
        // owns the old block. Going from 40 to 100 bytes copies 40, and going back copies 40 as
        // well. The statistics count this as one allocation and one free.
        result = take_locked(a, size, 0);
        if (result != nullptr) {
            memcpy(result, block, old_size < size ? old_size : size);
            release_locked(a, block);
        }
    } else {
        // Unlinked first because the node may move. If the resize fails, the old node goes back on
        // the list, the result is null and the block remains valid.
        list_unlink(n);
        zkn_alloc_node* resized = resize_region(a, n, size);
        list_push_back(&a->alloc_list, resized != nullptr ? resized : n);
        if (resized != nullptr) {
            result = data_of(a, resized);
            if (keeps_stats(a)) {
                // Growing from 40 to 100 adds 60 to the bytes allocated and outstanding; shrinking
                // back takes 60 off the outstanding bytes only.
                int64_t diff = static_cast<int64_t>(size) - static_cast<int64_t>(old_size);
                a->stats.bytes_allocated += diff > 0 ? diff : 0;
                a->stats.bytes_outstanding += diff;
                if (static_cast<int64_t>(size) > a->stats.max_block_size)
                    a->stats.max_block_size = static_cast<int64_t>(size);
                if (static_cast<int64_t>(size) < a->stats.min_block_size)
                    a->stats.min_block_size = static_cast<int64_t>(size);
            }
        }
    }
    unlock(a);
    return result;
}

void* zkn_alloc_dup(void* block) {
    if (block == nullptr) return nullptr;
    zkn_allocator_t* a = *owner_word(block);
    uint64_t size;
    void* copy;
    if (a == nullptr) {
        size = (static_cast<zkn_alloc_var_header_t*>(block) - 1)->size;
        copy = zkn_alloc_var(nullptr, size);
    } else if (is_variable(a)) {
        lock(a);
        size = size_of(a, node_of(a, block));
        // The mutex is not recursive and zkn_alloc_var() locks it again, so it must be released
        // first. The caller must keep the source block alive and unchanged until the copy is done.
        unlock(a);
        copy = zkn_alloc_var(a, size);
    } else {
        size = a->block_size;
        copy = zkn_alloc(a);
    }
    if (copy != nullptr) memcpy(copy, block, size);
    return copy;
}

void zkn_free(void* block) {
    if (block == nullptr) return;
    // With guard pages the header of a freed block is closed, so freeing it again faults here,
    // before the list checks are reached.
    zkn_allocator_t* a = *owner_word(block);
    if (a == nullptr) {
        free(static_cast<zkn_alloc_var_header_t*>(block) - 1);
        return;
    }
    lock(a);
    check_guards_locked(a);
    release_locked(a, block);
    unlock(a);
}

// Takes back every block still handed out, after which pointers to them must no longer be used.
// The statistics count them as gced and not as freed, and the regions remain in the pool for
// reuse.
void zkn_allocator_gc(zkn_allocator_t* a) {
    lock(a);
    check_guards_locked(a);
    while (!list_empty(&a->alloc_list)) {
        zkn_alloc_node* n = a->alloc_list.next;
        // As in release_locked(), the size is read while the header is still accessible.
        uint64_t size = size_of(a, n);
        if (has_guard_pages(a)) gp_close_data(a, reinterpret_cast<zkn_alloc_gp_node_t*>(n));
        list_unlink(n);
        list_push_back(&a->free_list, n);
        a->n_free++;
        if (keeps_stats(a)) {
            auto& s = a->stats;
            int64_t bytes = static_cast<int64_t>(size);
            s.blocks_gced++;
            s.blocks_outstanding--;
            s.blocks_available++;
            s.bytes_gced += bytes;
            s.bytes_outstanding -= bytes;
            s.bytes_available += bytes;
        }
    }
    if (!list_empty(&a->alloc_list))
        zkn_assert_fail(__FILE__, __LINE__, "zkn_alloc_QIsEmpty(&allocator->alloc_list)");
    unlock(a);
}

void zkn_allocator_grow(zkn_allocator_t* a, uint32_t count, unsigned long* status) {
    lock(a);
    grow_locked(a, count, status);
    unlock(a);
}

void zkn_alloc_set_guard_checker_period(zkn_allocator_t* a, int64_t seconds, int64_t nanoseconds) {
    if (!a->checker_running) return;
    lock(a);
    a->checker_seconds = seconds;
    a->checker_nanoseconds = nanoseconds;
    // Wakes the checker to work out a new deadline; after a change from 30 seconds to 1 it would
    // otherwise sleep out the old period first.
    pthread_cond_broadcast(&a->checker_cond);
    unlock(a);
}

// The caller must hold the lock or otherwise keep the allocated list from changing during the
// walk.
void zkn_alloc_check_guards_no_lock(zkn_allocator_t* a) { check_guards_locked(a); }

// The address must be on a page boundary, as mprotect() requires; page_start always is.
int zkn_alloc_protect(void* address, size_t length) {
    return mprotect(address, length, PROT_NONE);
}

int zkn_alloc_unprotect(void* address, size_t length) {
    return mprotect(address, length, PROT_READ | PROT_WRITE);
}

// Skips offset bytes and rounds up: address 0x1000 with offset 32 and 4096-byte pages gives
// 0x2000, while a sum already on a boundary stays.
char* zkn_alloc_get_page_start(void* address, size_t offset, size_t page_size) {
    uintptr_t p = reinterpret_cast<uintptr_t>(address) + offset;
    return reinterpret_cast<char*>((p + page_size - 1) / page_size * page_size);
}

void zkn_alloc_abort(void) { kill(getpid(), SIGSEGV); }

const char* zkn_allocator_name(const zkn_allocator_t* a) { return a->name; }
uint32_t zkn_allocator_flags(const zkn_allocator_t* a) { return a->flags; }
uint32_t zkn_allocator_memory_type(const zkn_allocator_t* a) { return a->memory_type; }

uint32_t zkn_allocator_total(zkn_allocator_t* a) {
    lock(a);
    uint32_t n = a->n_total;
    unlock(a);
    return n;
}

uint32_t zkn_allocator_free_count(zkn_allocator_t* a) {
    lock(a);
    uint32_t n = a->n_free;
    unlock(a);
    return n;
}

// Copying the whole structure under the lock keeps its figures consistent with one another.
void zkn_allocator_get_stats(zkn_allocator_t* a, zkn_alloc_stats_t* out) {
    lock(a);
    *out = a->stats;
    unlock(a);
}

zkn_allocator_t* zkn_alloc_owner(const void* block) { return *owner_word(block); }

}  // extern "C"

// The available, outstanding and gced figures and the size limits stay. After 3 allocations, 1
// free and a reset, 2 blocks are still outstanding, so that figure can no longer be derived from
// allocated minus freed.
void zkn_allocator_reset_counters(zkn_allocator_t* a) {
    lock(a);
    a->stats.blocks_allocated = 0;
    a->stats.blocks_freed = 0;
    a->stats.bytes_allocated = 0;
    a->stats.bytes_freed = 0;
    unlock(a);
}
