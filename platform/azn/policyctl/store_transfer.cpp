// policyctl's "store export" and "store import": the whole store (the
// registry with its settings, action groups, ACLs, POPs, rules, the object
// space and its attachments) copied into a new store of either kind. A
// site that outgrows one machine moves its stanza files into a directory
// this way, and back.
#include <iostream>

#include "policyctl.h"
#include "store_access.h"

namespace policyctl {

int storeCommand(const Place& place, const std::string& what, const std::vector<std::string>& words) {
    if (what != "export" && what != "import") fail("unknown command 'store " + what + "' (see policyctl --help)");
    Words w("store " + what, words, {}, 1, 1);
    // The other store takes the directory options too: one of the two is
    // the directory as a rule.
    Place other;
    other.store = w.at(0);
    if (other.store.rfind("ldap://", 0) != 0 && other.store.rfind("ldaps://", 0) != 0)
        other.store = absolutePath(other.store);
    other.storeOptions = place.storeOptions;
    const Place& from = what == "export" ? place : other;
    const Place& to = what == "export" ? other : place;
    const kvazn::PolicyStore store = loadStore(from);
    kvazn::PolicySource& target = storeSource(to);
    std::string error;
    if (!target.create(store, error)) failWith(target, error);
    std::cout << "copied the policy store of " << storeSource(from).where() << " into " << target.where() << "\n";
    return 0;
}

}  // namespace policyctl
