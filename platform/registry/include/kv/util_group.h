/* The utility library's group look-up by name, over the registry of the
 * open policy store (kvreg_adapter_open). */
#ifndef KV_UTIL_GROUP_H
#define KV_UTIL_GROUP_H

#include <stdint.h>

#include "kv_uuid.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A group's UUID is the platform's UUID record. */
typedef kv_uuid_t util_uuid_t;

/* 0, OLQ_S_NOT_CONFIGURED without a store, 0x14c01423 when no group has
 * that name (or its UUID text is malformed). The domain and the adapter
 * handle are not needed by the local store. */
unsigned long util_lookup_group_uuid(const char* name, util_uuid_t* uuid, const char* domain, void* handle);

#ifdef __cplusplus
}
#endif
#endif
