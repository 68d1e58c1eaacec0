/* Overwrites memory that held a token or a password before it is freed,
 * so that no copy stays behind in freed memory. */
#ifndef ZKN_RUVO_WIPE_H
#define ZKN_RUVO_WIPE_H

#include <stddef.h>

inline void zkn_ruvo_wipe(void* data, size_t length) {
    volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
    while (length-- > 0) *p++ = 0;
}

#endif
