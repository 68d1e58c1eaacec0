// The process-wide state of the authorization runtime.
#ifndef KV_AZN_RUNTIME_STATE_H
#define KV_AZN_RUNTIME_STATE_H

#include <string>

#include "attr_list.h"
#include "azn.h"
#include "decision.h"

namespace kvazn {

// Holds the current snapshot (nullptr before initialisation) for as long as
// it lives: a reload frees a replaced snapshot only once no guard that could
// have seen it is left. Taking one is two atomic operations, no lock.
class SnapshotGuard {
public:
    SnapshotGuard();
    ~SnapshotGuard();
    SnapshotGuard(const SnapshotGuard&) = delete;
    SnapshotGuard& operator=(const SnapshotGuard&) = delete;
    const Snapshot* get() const { return snapshot_; }

private:
    unsigned slot_;
    unsigned line_;  // the reader counter this guard counts on
    const Snapshot* snapshot_;
};
bool initialized();
// The exported-credential key (empty when none is configured).
const Bytes& pacKey();
// Text of the last store or plug-in failure, for diagnostics.
std::string lastError();
// What the entitlement plug-ins give the new credential of a user (whose
// attributes are in place already): added to attrs.
void addPluginEntitlements(azn_creds_h_t creds, AttrList& attrs);


}  // namespace kvazn

#endif
