/* What a module registered for a URI of its virtual host: flag 1 asks the
 * plug-in to pass request bodies for the URI (at least minBody bytes),
 * flag 2 lets requests for it bypass the authorization decision. */
#ifndef ZKN_MODULE_URI_DATA_H
#define ZKN_MODULE_URI_DATA_H

#include <stdint.h>

#include "zkn/zkn_allocator.h"
#include "zkn/zkn_hash_table.h"
#include "zkn/zkn_strings.h"

struct ZKNModuleURIData : ZKNAllocated {
    enum : uint32_t { kPassBody = 1u, kBypassDecision = 2u };

    ZKNModuleURIData(uint32_t flagWord, uint32_t minimumBody) : flags(flagWord), minBody(minimumBody) {}
    uint32_t flags;
    uint32_t minBody;
};

/* The URI path (before any "?") to its registration; a URI registered twice
 * has two entries and the later one is found first. */
using ZKNModuleURITable = ZKNHashTable<ZKNString, ZKNModuleURIData>;

#endif
