// Reading and writing the policy store for policyctl's commands, through
// the store's source (stanza files or a directory server).
#ifndef KV_AZN_POLICYCTL_STORE_ACCESS_H
#define KV_AZN_POLICYCTL_STORE_ACCESS_H

#include <functional>
#include <memory>
#include <string>

#include "policy_source.h"
#include "policy_store.h"
#include "policyctl.h"

namespace policyctl {

// Fails with the source's error: exit status 1 when it could not be
// reached, 2 otherwise.
[[noreturn]] void failWith(const kvazn::PolicySource& source, const std::string& error);
// The source of the place, opened on first use.
kvazn::PolicySource& storeSource(const Place& place);
// The store as a location the administration calls open by themselves: the
// directory of a stanza store, or a configuration file (0600, removed when
// policyctl ends) that selects the directory server with every setting.
std::string storeLocationForOthers(const Place& place);
// The store; fails when the place holds none (a missing directory is never
// taken for an empty store) or it cannot be read.
kvazn::PolicyStore loadStore(const Place& place);
// An edit: holds the store (its lock file, or nothing for a directory,
// whose entries change one at a time), loads it, lets `change` work on it
// and writes what changed.
void editStoreWith(const Place& place, const std::function<void(kvazn::PolicyStore&)>& change);

}  // namespace policyctl

#endif
