/* A handler of one kind of permission information: when a decision returns
 * an attribute under the handler's name, the handler reads its values and
 * records what the protected object's policy asks for in the decision. */
#ifndef ZKN_RH_PERM_INFO_HANDLER_H
#define ZKN_RH_PERM_INFO_HANDLER_H

#include <stdint.h>

#include "zkn/zkn_allocator.h"
#include "zkn/zkn_hash_table.h"
#include "zkn/zkn_strings.h"

class ZKNProxyTransaction;
class ZKNSessionRef;
class ZKNProxyDecision;

/* Returns 0 to go on; any other status ends the walk over the names and
 * becomes the decision's result. count is the number of values. */
typedef uint32_t (*ZKNPermInfoCallback)(void* userData, ZKNProxyTransaction* transaction, ZKNSessionRef* session,
                                        ZKNProxyDecision* decision, unsigned count);

struct ZKNPermInfoHandler : ZKNAllocated {
    ZKNPermInfoHandler(ZKNPermInfoCallback cb, void* data) : callback(cb), userData(data) {}
    ZKNPermInfoCallback callback;
    void* userData;
};

/* Name to handler, names compared without regard to case. A later entry of
 * a name hides the earlier ones. */
using ZKNPermInfoHandlerTable = ZKNHashTable<ZKNCaseStringRef, ZKNPermInfoHandler>;

#endif
