// Header values of the well-known slots are made and dropped for every
// message a worker handles. Each thread keeps the ones it dropped, buffers
// included, and hands them out again, so a message's headers cost no
// allocation once the thread has served a few.
#ifndef HTTP_PROTOCOL_HEADER_VALUE_CACHE_H
#define HTTP_PROTOCOL_HEADER_VALUE_CACHE_H

#include <cstddef>

#include "zfc/ZUTF8String.h"

// An empty value: a kept one when the thread has any, a new one otherwise.
ZUTF8String_7_0_0* header_value_take();
// Back to the thread's keeping (emptied), or deleted when the thread keeps
// enough already or the value's buffer is large. Null is ignored.
void header_value_give(ZUTF8String_7_0_0* value);
// header_value_give for each of `count` values (nulls are skipped), with
// one look-up of the thread's keeping for all.
void header_value_give_all(ZUTF8String_7_0_0* const* values, std::size_t count);

#endif
