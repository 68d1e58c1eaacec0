// The statistics hooks of one session cache component ("kvweb.<prefix>"),
// as the session caches take them.
#ifndef KX_AUTHN_CACHE_STATS_HOOKS_H
#define KX_AUTHN_CACHE_STATS_HOOKS_H

#include "dvweb/session/ses_cache.h"
#include "kx_stats.h"

#define KX_CACHE_STATS_HOOKS(prefix)                                                              \
    ses_cache_stats_t {                                                                           \
        &_kx_stats_##prefix##_enabled, kx_stats_##prefix##_hit, kx_stats_##prefix##_miss,         \
            kx_stats_##prefix##_add, kx_stats_##prefix##_del, kx_stats_##prefix##_inactive_timeout, \
            kx_stats_##prefix##_lifetime_timeout, kx_stats_##prefix##_lru_expired                 \
    }

#endif
