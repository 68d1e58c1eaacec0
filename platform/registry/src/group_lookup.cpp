// Group look-ups by name over the registry of the open store.
#include <stdio.h>

#include "kv/kv_registry.h"
#include "kv/olq.h"
#include "kv/util_group.h"

namespace {
constexpr unsigned long kNotFound = 0x14c01423UL;
}

extern "C" unsigned long util_lookup_group_uuid(const char* name, util_uuid_t* uuid, const char* domain,
                                                void* handle) {
    (void)domain;
    (void)handle;
    if (name == nullptr || uuid == nullptr) return OLQ_S_BAD_ARGUMENT;
    auto registry = kvreg::adapterRegistry();
    if (registry == nullptr) return OLQ_S_NOT_CONFIGURED;
    const kvreg::Group* group = registry->findGroup(name);
    if (group == nullptr) return kNotFound;
    unsigned int f[11];
    char rest = 0;
    const int n = sscanf(group->uuid.c_str(), "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x%c", &f[0], &f[1], &f[2], &f[3],
                         &f[4], &f[5], &f[6], &f[7], &f[8], &f[9], &f[10], &rest);
    if (n != 11) return kNotFound;
    uuid->time_low = f[0];
    uuid->time_mid = static_cast<uint16_t>(f[1]);
    uuid->time_hi_and_version = static_cast<uint16_t>(f[2]);
    uuid->clock_seq_hi_and_reserved = static_cast<uint8_t>(f[3]);
    uuid->clock_seq_low = static_cast<uint8_t>(f[4]);
    for (int i = 0; i < 6; ++i) uuid->node[i] = static_cast<uint8_t>(f[5 + i]);
    return 0;
}
