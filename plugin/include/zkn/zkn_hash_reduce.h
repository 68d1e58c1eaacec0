/* The bucket choice of the hash tables with a fixed number of buckets (the
 * plug-in's and the session library's). */
#ifndef ZKN_HASH_REDUCE_H
#define ZKN_HASH_REDUCE_H

#include <stdint.h>

/* Folds the upper bits of a hash into the part a bucket count uses. */
inline uint32_t zkn_hash_reduce(uint32_t h, uint32_t buckets) {
    if (buckets > 0xFFFFFF) {
    } else if (buckets > 0xFFFF) {
        h ^= (h >> 24) << 4;
    } else if (buckets > 0xFF) {
        h ^= h >> 16;
    } else {
        h ^= (h >> 24) ^ ((h >> 16) & 0xFF) ^ ((h >> 8) & 0xFF);
    }
    return h % buckets;
}

#endif
