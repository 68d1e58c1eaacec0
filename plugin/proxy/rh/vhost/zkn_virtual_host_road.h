/* What a protected virtual host adds to its configuration: its module
 * framework, its permission-information handlers, its audit sinks and the
 * request road itself. The road's own library provides it through a factory
 * that the daemon hands to the virtual-host list; a protected host without
 * one has no module manager (no POST URIs, no configuration flags). */
#ifndef ZKN_VIRTUAL_HOST_ROAD_H
#define ZKN_VIRTUAL_HOST_ROAD_H

#include <stdint.h>

#include "zkn/zkn_hash_table.h"
#include "zkn/zkn_strings.h"

class ZKNConfigMgr;
class ZKNVirtualHost;

class ZKNVirtualHostRoad {
public:
    virtual ~ZKNVirtualHostRoad() = default;
    /* First phase, after the host's configuration and method map exist. */
    virtual uint32_t initialize(ZKNConfigMgr* configMgr) = 0;
    /* Second phase, once every host is initialised. */
    virtual uint32_t finalize() = 0;
    virtual void shutdown() = 0;
    /* Adds every URI a module registered for its POST data, with the
     * number registered; 0x35f02002 without a module manager. */
    virtual uint32_t constructPostURIList(ZKNHashTable<ZKNString, int>& list) const = 0;
    /* The flags the host's modules set; 0x35f02002 without a module manager. */
    virtual uint32_t getConfigFlags(unsigned& flags) const = 0;
};

/* Makes the road of a protected host (null: out of memory). */
using ZKNVirtualHostRoadFactory = ZKNVirtualHostRoad* (*)(ZKNVirtualHost& host, void* context);

#endif
