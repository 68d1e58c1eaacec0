// The decision engine over an immutable snapshot of the policy store.
#ifndef KV_AZN_DECISION_H
#define KV_AZN_DECISION_H

#include <ctime>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "attr_list.h"
#include "cred_attrs.h"
#include "policy_store.h"
#include "principal_key.h"

namespace kvazn {

struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class V>
using StringMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;

// What one ACL entry grants: the primary letters as bits, and its action
// groups' letters as a run of CompiledAcl::groupGrants.
struct EntryGrant {
    uint32_t primary = 0;
    uint32_t firstGroup = 0;
    uint32_t groupCount = 0;
};

// The letters of one action group (by its index in the snapshot) that an
// entry grants.
struct GroupGrant {
    uint32_t group = 0;
    uint64_t actions = 0;
};

// An ACL with its entries as permission bit sets, looked up by name (a
// credential's names bring their hashes, see principal_key.h).
struct CompiledAcl {
    const Acl* acl = nullptr;
    NameMap<EntryGrant> users;
    NameMap<EntryGrant> groups;
    bool hasAnyOther = false;
    EntryGrant anyOther;
    bool hasUnauthenticated = false;
    EntryGrant unauthenticated;
    std::vector<GroupGrant> groupGrants;

    uint64_t actionsOf(const EntryGrant& entry, uint32_t group) const {
        for (uint32_t i = entry.firstGroup; i < entry.firstGroup + entry.groupCount; ++i)
            if (groupGrants[i].group == group) return groupGrants[i].actions;
        return 0;
    }
};

// Where an object with an ACL or POP attached sits in the policy, and so
// every object below it down to the next attached one: the ACL and POP that
// govern them and the ACLs their traverse is checked against. Resolved when
// the snapshot is built, so a decision walks no ancestors.
struct Placement {
    const CompiledAcl* acl = nullptr;
    const Pop* pop = nullptr;
    // The ACLs attached to the object's ancestors, from "/" down, then the
    // object's own when ownAcl.
    std::vector<const CompiledAcl*> chain;
    bool ownAcl = false;
};

// The store as decisions see it. Never changed after construction, so any
// number of threads read it without a lock.
class Snapshot {
public:
    explicit Snapshot(PolicyStore store);
    // Placements point into the snapshot's own tables.
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;
    const PolicyStore& store() const { return store_; }
    const CompiledAcl* aclAttachedTo(std::string_view object) const;
    const Pop* popAttachedTo(std::string_view object) const;
    // The ACL that governs the object: attached to it or to its nearest ancestor.
    const CompiledAcl* effectiveAcl(std::string_view object) const;
    const Pop* effectivePop(std::string_view object) const;
    // The index of a stored action group and the set of its letters; false
    // when the store defines no such group.
    bool actionGroup(std::string_view name, uint32_t& index, uint64_t& letters) const;
    // The placement of the object's nearest attached ancestor-or-self
    // (exact: the object's own), or nullptr when nothing above it has
    // anything attached.
    const Placement* placementOf(std::string_view object, bool* exact) const;

private:
    PolicyStore store_;
    StringMap<CompiledAcl> acls_;
    StringMap<const Pop*> pops_;
    StringMap<uint32_t> groupIndex_;
    std::vector<uint64_t> groupLetters_;
    StringMap<Placement> placements_;
};

// Which permission-information attributes a decision returns: those named at
// initialisation. Rule results (failure reason, data requests) are always
// returned, since a caller cannot act on a rule without them.
struct PerminfoFilter {
    std::unordered_set<std::string> names;
    bool allPopAttributes = false;
    bool wants(std::string_view name) const { return names.count(std::string(name)) != 0; }
};

struct DecisionResult {
    int permission = AZN_C_NOT_PERMITTED;
    azn_status_t status = 0;
    const Pop* pop = nullptr;  // the governing POP, for the service plug-ins
    // Whether the same credential, object and operation get the same answer
    // under this snapshot whenever asked: no time of day, authentication
    // level, reauthentication window, rule or service plug-in governs it.
    bool repeatable = false;
};

// Decides whether the credential may perform the operation (one or more
// permission letters, then any "[group]letters" parts) on the object,
// adding what it learns to perminfo. An operation that names a group the
// store lacks, or a letter outside its group, is not a valid operation.
// `who` is the key of the same credential's attributes.
DecisionResult decide(const Snapshot& snapshot, const CredAttrs& creds, const PrincipalKey& who,
                      std::string_view object, std::string_view operation, const AttrList* appContext,
                      const PerminfoFilter& filter, std::time_t now, AttrList& perminfo);

// A rule-data value as it reaches the decision: "<name>value</name>" with
// the XML escapes undone; other text as it is.
std::string unwrapRuleValue(std::string_view name, std::string_view value);

}  // namespace kvazn

#endif
