/* The web runtime's use of the process-wide crypto context (kv/dvwnbr.h):
 * the configured compliance mode as a status of the runtime's own, and
 * random bytes from the toolkit's generator. */
#ifndef WEBCORE_DVWNBR_H
#define WEBCORE_DVWNBR_H

#include <stddef.h>

#include "kv/dvwnbr.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Loads the configured compliance mode once per process. Returns 0 and sets
 * *fips (1 for "fips", else 0), or the status of the load (the mode is not
 * configured) and leaves *fips alone. */
unsigned long DVWNBRLoadFIPSMode(int* fips);

/* Fills the buffer from the toolkit's generator; 0 or a status (the buffer
 * is then not to be used). A length of 0 is an invalid argument. */
unsigned long dvw_get_random_bytes(void* buffer, size_t length);

/* 32 random bits, of either sign; 0 when the generator fails. */
int dvw_get_random_int(void);

#ifdef __cplusplus
}

class DVWRandom {
public:
    static unsigned long random(void* buffer, size_t length);
};
#endif

#endif
