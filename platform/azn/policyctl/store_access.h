// Reading and writing the policy store for policyctl's commands.
#ifndef KV_AZN_POLICYCTL_STORE_ACCESS_H
#define KV_AZN_POLICYCTL_STORE_ACCESS_H

#include <memory>
#include <string>

#include "policy_store.h"
#include "store_lock.h"

namespace policyctl {

// The store of the directory; fails when the directory holds no store (a
// missing directory is never taken for an empty store) or a file is
// malformed (named with its line).
kvazn::PolicyStore loadStore(const std::string& directory);
void saveStore(const kvazn::PolicyStore& store, const std::string& directory);
// The store's lock, held by an edit from before it loads the store until
// it has saved it; fails on a directory without a store, which the lock
// file never creates.
std::unique_ptr<kvazn::StoreLock> lockStore(const std::string& directory);

}  // namespace policyctl

#endif
