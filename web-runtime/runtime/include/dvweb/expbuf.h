/* A growable byte buffer with a read cursor. Growth adds the requested
 * number of bytes rounded up to a multiple of 1024 (it does not double).
 * A buffer stays below 4 GiB: an operation that would need a capacity of
 * 4 GiB or more is refused (returns -1) and leaves the buffer as it was.
 * The record belongs to the caller; no locking. */
#ifndef DVWEB_EXPBUF_H
#define DVWEB_EXPBUF_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct expbuf_s {
    uint64_t capacity; /* bytes allocated */
    uint64_t length;   /* bytes in use, <= capacity */
    uint64_t cursor;   /* read position, <= length */
    char* data;        /* NULL while the capacity is 0 */
} expbuf_s_t;

/* The largest capacity a buffer may reach. */
#define EXPBUF_MAX_CAPACITY 0xffffffffULL

/* Mutators return 0, or -1 when refused (capacity limit, or a position
 * outside the content). */
int expbuf_new(expbuf_s_t* buf, uint64_t size);
void expbuf_free(expbuf_s_t* buf);
int expbuf_clear(expbuf_s_t* buf, uint64_t size);
int expbuf_set(expbuf_s_t* buf, const void* bytes, uint64_t n);
/* Stores the text with its NUL; NULL stores "". */
int expbuf_setstring(expbuf_s_t* buf, const char* text);
int expbuf_append(expbuf_s_t* buf, const void* bytes, uint64_t n);
int expbuf_grow(expbuf_s_t* buf, uint64_t n);
/* The cursor is not moved. */
int expbuf_prepend(expbuf_s_t* buf, const void* bytes, uint64_t n);
/* position points into the content; old_length bytes there become the
 * new_length given bytes. The storage never shrinks. */
int expbuf_replace(expbuf_s_t* buf, char* position, uint64_t old_length, const void* bytes,
                   uint64_t new_length);

uint64_t expbuf_read(expbuf_s_t* buf, void* out, uint64_t max);
/* First match of n bytes of text (compared as strncmp does) in the window
 * from the cursor over limit bytes (0: to the end of the content). */
char* expbuf_find(expbuf_s_t* buf, const char* text, uint64_t n, uint64_t limit);
/* One line from the cursor; "\r\n" and "\n\r" are one line end. Returns the
 * number of line bytes, or -1 at the end of the data. *complete (when given)
 * is 0 when the output filled before the line ended. */
long expbuf_readline(expbuf_s_t* buf, char* out, uint64_t out_size, int* complete);
/* A decimal number at the cursor that white space follows. */
void expbuf_extract_longint(expbuf_s_t* buf, long* value, int* found);
/* Discards the bytes from `to` up to `from` (to < from, both in the storage). */
void expbuf_move_data(expbuf_s_t* buf, char* to, char* from);

#ifdef __cplusplus
}
#endif
#endif
