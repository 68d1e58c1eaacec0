/* Where a configuration answer writes: the core's own structures, so that
 * the answer's reader rebuilds them while it reads. Only the structure the
 * question asked for is set. */
#ifndef ZKN_CONFIG_ANSWER_TARGETS_H
#define ZKN_CONFIG_ANSWER_TARGETS_H

#include <stdint.h>

#include "zkn/core/zkn_plugin_virtual_host_list.h"
#include "zkn/zkn_hash_table.h"
#include "zkn/zkn_log.h"
#include "zkn/zkn_strings.h"

/* Virtual host id, ":" and URI to the minimum POST body size. */
using ZKNPostURITable = ZKNProtectedHashTable<ZKNString, int>;
/* Virtual host id to the daemon's flags word for it. */
using ZKNConfigFlagsTable = ZKNProtectedHashTable<ZKNString, unsigned int>;

struct ZKNConfigAnswerTargets {
    ZKNLog* log = nullptr;
    ZKNPostURITable* postURIs = nullptr;
    uint32_t postURIBuckets = 20;
    ZKNConfigFlagsTable* configFlags = nullptr;
    uint32_t configFlagBuckets = 20;
    ZKNPluginVirtualHostList* vhosts = nullptr;
    bool urcEnabled = false;
    int64_t urcPollInterval = -1;
};

#endif
