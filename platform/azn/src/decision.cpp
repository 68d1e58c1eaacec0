/*
 * Compiles a policy store once into per-object lookup tables, then answers access requests from
 * them. The Snapshot constructor turns ACL entries into bit masks and works out, for each object
 * with an ACL or POP attached, a placement: the ACL and POP in force there and the ACLs met on the
 * way down from "/". decide finds the nearest placement at or above the requested object, tests
 * traverse and the operation against it, then applies the POP's conditions. The tables point into
 * the snapshot's own store, so a result's pop is good only while the snapshot lives.
 */
#include "decision.h"

#include <cstdlib>

#include "credential.h"

namespace kvazn {
namespace {

constexpr std::string_view kReauthAttribute = "reauth";

// Each strict ancestor of an object, from "/" down: "/a/b" gives "/", "/a".
template <class F>
bool forEachAncestor(std::string_view object, F&& visit) {
    // The root and the empty name have no ancestors, so visit is not called. The walk ends early,
    // with false, as soon as visit returns false.
    if (object.size() <= 1) return true;
    if (!visit(std::string_view("/"))) return false;
    for (size_t at = object.find('/', 1); at != std::string_view::npos; at = object.find('/', at + 1)) {
        if (!visit(object.substr(0, at))) return false;
    }
    return true;
}

// The root is its own parent, so a loop that climbs with this must test for "/" itself. It also
// needs a name with a slash in it: without one the name comes back unchanged and the climb makes
// no progress.
std::string_view parent(std::string_view object) {
    size_t slash = object.rfind('/');
    return slash == 0 ? std::string_view("/") : object.substr(0, slash);
}

// A level that is absent, empty, not all digits or longer than nine digits counts as 0, which
// meets no POP that asks for a level. Nine digits reach 999999999 at most, which a 32-bit unsigned
// holds, so the sum below cannot wrap.
unsigned credentialLevel(const CredAttrs& creds) {
    std::string_view text;
    if (!creds.text(kAuthenticationLevel, &text) || text.empty() || text.size() > 9) return 0;
    unsigned level = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        level = level * 10 + static_cast<unsigned>(c - '0');
    }
    return level;
}

// An absent or unreadable time counts as outside the window, so it refuses. Both ends are included
// and a time in the future fails: with window 600 and now 1000, 400 and 1000 pass, 399 and 1001 do
// not.
bool withinReauthWindow(const CredAttrs& creds, long window, std::time_t now) {
    std::string_view text;
    if (!creds.text(kAuthenticationTime, &text) || text.empty() || text.size() > 19) return false;
    long long when = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        when = when * 10 + (c - '0');
    }
    return when <= now && now - when <= window;
}

// One equal value in either source is enough. Application context values are unwrapped before the
// comparison, credential texts are compared as they are. A name present in the context with other
// values does not hide the credential's own.
bool ruleValueMatches(const AttrList* appContext, const CredAttrs& creds, const std::string& name,
                      const std::string& expected) {
    if (appContext != nullptr) {
        if (const AttrEntry* entry = appContext->find(name)) {
            for (const auto& value : entry->values) {
                const auto* text = std::get_if<std::string>(&value);
                if (text != nullptr && unwrapRuleValue(name, *text) == expected) return true;
            }
        }
    }
    return creds.anyText(name, [&expected](std::string_view text) { return text == expected; });
}

// Runs the rule; false when it refuses (with what it needs or why).
bool applyRule(const Rule& rule, const CredAttrs& creds, const AttrList* appContext, AttrList& perminfo) {
    bool missing = false;
    // Runs through the whole list before refusing, so the caller learns of all missing containers
    // in one answer. The match conditions are not tried until the containers are there.
    for (const auto& container : rule.require) {
        if (appContext == nullptr || appContext->find(container) == nullptr) {
            perminfo.add(azn_perminfo_rules_adi_request, container);
            missing = true;
        }
    }
    if (missing) return false;
    for (const auto& [name, expected] : rule.match) {
        if (!ruleValueMatches(appContext, creds, name, expected)) {
            if (!rule.reason.empty()) perminfo.set(azn_perminfo_reason_rule_failed, rule.reason);
            return false;
        }
    }
    return true;
}

void addPopAttributes(const Pop& pop, const PerminfoFilter& filter, AttrList& perminfo) {
    static const char* qopNames[] = {azn_perminfo_qop_value_none, azn_perminfo_qop_value_integrity,
                                     azn_perminfo_qop_value_privacy};
    // A negative qop means the policy sets none. Otherwise it indexes qopNames, so it must be 0, 1
    // or 2.
    if (pop.qop >= 0) {
        if (filter.wants(azn_perminfo_qop_ulong))
            perminfo.set(azn_perminfo_qop_ulong, static_cast<unsigned long>(pop.qop));
        if (filter.wants(azn_perminfo_qop)) perminfo.set(azn_perminfo_qop, std::string(qopNames[pop.qop]));
    }
    // A window of 0 is still a window; only a negative one means no reauthentication rule. The
    // attribute tells that the policy has such a rule, not that this request failed it.
    if (pop.reauthWindow >= 0 && (filter.allPopAttributes || filter.wants(kReauthAttribute)))
        perminfo.set(kReauthAttribute, std::string("yes"));
    for (const auto& [name, value] : pop.attributes) {
        if (filter.allPopAttributes || filter.wants(name)) perminfo.add(name, value);
    }
}

// The entry's permissions compiled against the snapshot's groups; an entry
// that does not parse (a store built in memory, never loaded) grants
// nothing.
EntryGrant compileEntry(const PolicyStore& store, const StringMap<uint32_t>& groupIndex, const AclEntry& entry,
                        std::vector<GroupGrant>& groupGrants) {
    // The group grants of all entries of an ACL lie in one shared vector, and an entry keeps its
    // first index and count. If the first entry names two groups and the next one, their slices
    // are 0 with count 2 and 2 with count 1. Indexes stay good when the vector grows or is moved,
    // but an entry's grants must be pushed without another's in between.
    EntryGrant grant;
    PermissionSet set;
    std::string ignored;
    if (!store.parsePermissions(entry.permissions, set, ignored)) return grant;
    grant.primary = set.primary;
    grant.firstGroup = static_cast<uint32_t>(groupGrants.size());
    for (const auto& g : set.groups) {
        auto it = groupIndex.find(g.group);
        // A group the store does not define is left out of the slice, while the entry's other
        // letters still count.
        if (it == groupIndex.end()) continue;
        groupGrants.push_back({it->second, g.actions});
        ++grant.groupCount;
    }
    return grant;
}

// Which entries speak for the credential: its user entry; else every entry
// of a group it is in, together; else any-other. The unauthenticated entry
// never grants more than any-other does. bitsOf reads the part of an entry
// the caller asks about.
template <class Bits, class BitsOf>
Bits granted(const CompiledAcl& acl, const PrincipalKey& who, BitsOf&& bitsOf) {
    // Both entries must exist, and only bits in both are granted: 0b011 for unauthenticated and
    // 0b110 for any-other give 0b010. User and group entries are not looked at.
    if (who.unauthenticated())
        return acl.hasUnauthenticated && acl.hasAnyOther ? (bitsOf(acl.unauthenticated) & bitsOf(acl.anyOther))
                                                         : Bits{0};
    if (const NameKey* user = who.user(); user != nullptr && !acl.users.empty()) {
        auto it = acl.users.find(*user);
        // A user entry settles the matter even when it grants nothing, so it can take away what
        // the user's groups or any-other would give.
        if (it != acl.users.end()) return bitsOf(it->second);
    }
    Bits bits{0};
    // Kept apart from bits because a matching group entry may grant nothing. Membership alone must
    // keep any-other from being used; testing bits for zero would let it through.
    bool inGroup = false;
    if (!acl.groups.empty()) {
        // Every group counts.
        for (const NameKey& group : who.groups()) {
            auto it = acl.groups.find(group);
            if (it != acl.groups.end()) {
                bits |= bitsOf(it->second);
                inGroup = true;
            }
        }
    }
    if (inGroup) return bits;
    return acl.hasAnyOther ? bitsOf(acl.anyOther) : Bits{0};
}

uint32_t primaryGrants(const CompiledAcl& acl, const PrincipalKey& who) {
    return granted<uint32_t>(acl, who, [](const EntryGrant& e) { return e.primary; });
}

// Picks entries by the same rule as primaryGrants, so primary and group letters of one operation
// are judged by the same entries.
uint64_t groupGrants(const CompiledAcl& acl, const PrincipalKey& who, uint32_t group) {
    return granted<uint64_t>(acl, who, [&](const EntryGrant& e) { return acl.actionsOf(e, group); });
}

// An operation with brackets: its primary letters, and whether every part
// names a group of the store and only that group's letters.
bool groupedOperation(const Snapshot& snapshot, std::string_view operation, uint32_t& primary) {
    // Clears what an earlier attempt on the whole operation may have left in the caller's
    // variable.
    primary = 0;
    PermissionParts parts(operation);
    PermissionPart part;
    while (parts.next(part)) {
        if (part.letters.empty()) return false;
        // Letters outside a named group and letters under the primary group's own name mean the
        // same and are gathered into one mask.
        if (part.group.empty() || part.group == kPrimaryActionGroup) {
            uint32_t bits = 0;
            char bad = 0;
            if (!permissionBits(part.letters, bits, bad)) return false;
            primary |= bits;
            continue;
        }
        uint32_t index = 0;
        uint64_t letters = 0;
        if (!snapshot.actionGroup(part.group, index, letters)) return false;
        for (char c : part.letters)
            if ((actionBit(c) & letters) == 0) return false;
    }
    // The loop also ends when the text cannot be read further, so a clean end has to be told from
    // a malformed one here.
    return parts.problem() == nullptr;
}

// Whether the ACL grants the credential every group letter of a valid
// operation.
bool groupsGranted(const Snapshot& snapshot, const CompiledAcl& acl, const PrincipalKey& who,
                   std::string_view operation) {
    // Expects an operation that groupedOperation accepted against the same snapshot; the group
    // lookup below relies on that and its result is not tested. Primary parts are passed over
    // because decide tests them itself.
    PermissionParts parts(operation);
    PermissionPart part;
    while (parts.next(part)) {
        if (part.group.empty() || part.group == kPrimaryActionGroup) continue;
        uint32_t index = 0;
        uint64_t letters = 0;
        snapshot.actionGroup(part.group, index, letters);
        uint64_t wanted = 0;
        for (char c : part.letters) wanted |= actionBit(c);
        // All letters of the part are needed, not just one. They may come from different entries:
        // if one of the user's groups grants the first letter and another the second, the part
        // passes.
        if ((groupGrants(acl, who, index) & wanted) != wanted) return false;
    }
    return true;
}

}  // namespace

Snapshot::Snapshot(PolicyStore store) : store_(std::move(store)) {
    for (const auto& group : store_.actionGroups) {
        // The index is taken before the letters are pushed, so it is the place those letters are
        // about to get.
        groupIndex_.emplace(group.name, static_cast<uint32_t>(groupLetters_.size()));
        groupLetters_.push_back(group.mask());
    }
    for (const auto& [object, name] : store_.aclAttach) {
        const Acl* acl = store_.findAcl(name);
        if (acl == nullptr) continue;
        CompiledAcl compiled;
        compiled.acl = acl;
        for (const auto& entry : acl->entries) {
            const EntryGrant bits = compileEntry(store_, groupIndex_, entry, compiled.groupGrants);
            switch (entry.kind) {
                // Entries are keyed by name, so a later entry for the same user replaces the
                // earlier one instead of adding to it; groups below work the same way.
                case AclEntry::kUser: compiled.users[entry.name] = bits; break;
                case AclEntry::kGroup: compiled.groups[entry.name] = bits; break;
                case AclEntry::kAnyOther:
                    compiled.hasAnyOther = true;
                    compiled.anyOther = bits;
                    break;
                case AclEntry::kUnauthenticated:
                    compiled.hasUnauthenticated = true;
                    compiled.unauthenticated = bits;
                    break;
            }
        }
        acls_.emplace(object, std::move(compiled));
    }
    for (const auto& [object, name] : store_.popAttach) {
        if (const Pop* pop = store_.findPop(name)) pops_.emplace(object, pop);
    }
    // Every attached object's placement, from the walks a decision would
    // otherwise make on each request.
    auto place = [this](const std::string& object) {
        // An object with both an ACL and a POP turns up in both loops below and is placed only
        // once.
        if (placements_.count(object) != 0) return;
        Placement placement;
        placement.acl = effectiveAcl(object);
        placement.pop = effectivePop(object);
        forEachAncestor(object, [&](std::string_view ancestor) {
            if (const CompiledAcl* acl = aclAttachedTo(ancestor)) placement.chain.push_back(acl);
            return true;
        });
        // The object's own ACL goes last, after those of its ancestors from "/" down. decide
        // counts on this order when it leaves the last one out.
        if (const CompiledAcl* own = aclAttachedTo(object)) {
            placement.chain.push_back(own);
            placement.ownAcl = true;
        }
        placements_.emplace(object, std::move(placement));
    };
    // Runs only when acls_ and pops_ are complete: a placement holds pointers into them, and one
    // made earlier would miss whatever was attached after it.
    for (const auto& [object, acl] : acls_) place(object);
    for (const auto& [object, pop] : pops_) place(object);
}

// Climbs to the nearest placed object. Objects passed on the way have nothing attached, so the ACL
// and POP in force are the same for them. Null means nothing is attached from the object up to the
// root, and exact is then left unwritten.
const Placement* Snapshot::placementOf(std::string_view object, bool* exact) const {
    for (std::string_view at = object;;) {
        auto it = placements_.find(at);
        if (it != placements_.end()) {
            *exact = at.size() == object.size();
            return &it->second;
        }
        if (at.size() <= 1) return nullptr;
        at = parent(at);
    }
}

const CompiledAcl* Snapshot::aclAttachedTo(std::string_view object) const {
    auto it = acls_.find(object);
    return it == acls_.end() ? nullptr : &it->second;
}

const Pop* Snapshot::popAttachedTo(std::string_view object) const {
    auto it = pops_.find(object);
    return it == pops_.end() ? nullptr : it->second;
}

const CompiledAcl* Snapshot::effectiveAcl(std::string_view object) const {
    for (;;) {
        if (const CompiledAcl* acl = aclAttachedTo(object)) return acl;
        // Must come before the climb, since the parent of "/" is "/" again and the loop would not
        // end.
        if (object == "/") return nullptr;
        object = parent(object);
    }
}

const Pop* Snapshot::effectivePop(std::string_view object) const {
    for (;;) {
        if (const Pop* pop = popAttachedTo(object)) return pop;
        if (object == "/") return nullptr;
        object = parent(object);
    }
}

bool Snapshot::actionGroup(std::string_view name, uint32_t& index, uint64_t& letters) const {
    auto it = groupIndex_.find(name);
    if (it == groupIndex_.end()) return false;
    index = it->second;
    letters = groupLetters_[it->second];
    return true;
}

std::string unwrapRuleValue(std::string_view name, std::string_view value) {
    std::string open = "<" + std::string(name) + ">";
    std::string close = "</" + std::string(name) + ">";
    // The length test comes first so that the opening and closing tags cannot overlap in a short
    // value. A value not wrapped in exactly these tags is returned as it is, its escapes
    // untouched.
    if (value.size() < open.size() + close.size() || value.substr(0, open.size()) != open ||
        value.substr(value.size() - close.size()) != close)
        return std::string(value);
    std::string_view inner = value.substr(open.size(), value.size() - open.size() - close.size());
    static const std::pair<std::string_view, char> escapes[] = {
        {"&quot;", '"'}, {"&amp;", '&'}, {"&apos;", '\''}, {"&lt;", '<'}, {"&gt;", '>'}};
    std::string out;
    // One pass, with replaced text not read again: "R&amp;D" gives "R&D", and "&amp;lt;" gives
    // "&lt;", not "<". An ampersand that starts none of the five escapes is copied as it stands.
    for (size_t i = 0; i < inner.size();) {
        bool replaced = false;
        if (inner[i] == '&') {
            for (const auto& [text, c] : escapes) {
                if (inner.substr(i, text.size()) == text) {
                    out += c;
                    i += text.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out += inner[i++];
    }
    return out;
}

DecisionResult decide(const Snapshot& snapshot, const CredAttrs& creds, const PrincipalKey& who,
                      std::string_view object, std::string_view operation, const AttrList* appContext,
                      const PerminfoFilter& filter, std::time_t now, AttrList& perminfo) {
    DecisionResult result;
    if (!validObjectName(object)) {
        result.status = status(AZN_S_INVALID_PROTECTED_RESOURCE, AZN_MINOR_INVALID_OBJECT_NAME);
        return result;
    }
    // An operation of primary letters alone costs what it always has; only
    // a "[" sends it through the walk over its parts.
    uint32_t wanted = 0;
    char bad = 0;
    bool grouped = false;
    if (operation.empty() || !permissionBits(operation, wanted, bad)) {
        grouped = !operation.empty() && bad == '[' && groupedOperation(snapshot, operation, wanted);
        if (!grouped) {
            result.status = status(AZN_S_INVALID_OPERATION, AZN_MINOR_INVALID_OPERATION);
            return result;
        }
    }

    bool exact = false;
    const Placement* placement = snapshot.placementOf(object, &exact);
    const Pop* pop = placement != nullptr ? placement->pop : nullptr;
    // True when the POP sets none of these conditions, so that neither the time nor the
    // application context is read for the outcome. It is set before the checks and so describes
    // refusals as well as grants.
    result.repeatable = pop == nullptr || (!pop->tod && pop->authLevel == 0 && pop->reauthWindow < 0 &&
                                           pop->rule.empty() && pop->authznServices.empty());
    // A policy that could not be read refuses what it governs.
    if (pop != nullptr && pop->refused) return result;
    // A policy that could not be read has returned by now, so it is not handed back in the result,
    // adds no attributes and does not reach the warning mode at the end.
    result.pop = pop;
    // Comes before the access checks, so a refused caller gets these attributes too.
    if (pop != nullptr) addPopAttributes(*pop, filter, perminfo);

    // Traverse on every ancestor that carries an ACL of its own, then the
    // operation under the ACL that governs the object.
    const uint32_t traverse = permissionBit('T');
    // Without a placement no ACL governs the object, and the answer is no.
    bool allowed = placement != nullptr;
    if (allowed) {
        // The object's own ACL needs no traverse, as it is tested for the operation instead. With
        // ACLs on "/", "/a" and "/a/b", a request for "/a/b" tests traverse on two of them; one
        // for "/a/b/c" uses the same placement, is not exact, and tests all three.
        const size_t ancestors = placement->chain.size() - (exact && placement->ownAcl ? 1 : 0);
        for (size_t i = 0; i < ancestors && allowed; ++i)
            allowed = (primaryGrants(*placement->chain[i], who) & traverse) != 0;
    }
    if (allowed) {
        const CompiledAcl* acl = placement->acl;
        // An operation of group letters alone leaves wanted at 0, which this comparison always
        // passes; groupsGranted then decides.
        allowed = acl != nullptr && (primaryGrants(*acl, who) & wanted) == wanted &&
                  (!grouped || groupsGranted(snapshot, *acl, who, operation));
    }

    // The conditions are tried only once the ACLs have granted access, and the first that fails
    // ends the chain, so at most one cause is reported. The rule comes last, so application
    // context is not asked for when the time, level or reauthentication has already refused.
    if (allowed && pop != nullptr) {
        if (pop->tod && !pop->tod->allows(now)) {
            if (filter.wants(azn_perminfo_fail_reason))
                perminfo.set(azn_perminfo_fail_reason, azn_perminfo_fail_reason_tod);
            allowed = false;
        } else if (pop->authLevel > 0 && credentialLevel(creds) < pop->authLevel) {
            if (filter.wants(azn_perminfo_stepup_level))
                perminfo.set(azn_perminfo_stepup_level, static_cast<unsigned long>(pop->authLevel));
            allowed = false;
        } else if (pop->reauthWindow >= 0 && !withinReauthWindow(creds, pop->reauthWindow, now)) {
            if (filter.wants(azn_perminfo_fail_reason))
                perminfo.set(azn_perminfo_fail_reason, azn_perminfo_fail_reason_reauth);
            allowed = false;
        } else if (!pop->rule.empty()) {
            if (const Rule* rule = snapshot.store().findRule(pop->rule))
                allowed = applyRule(*rule, creds, appContext, perminfo);
        }
    }

    // Covers refusals by the ACLs as well as by the POP's conditions. Reasons already put in
    // perminfo stay there beside the warning.
    if (!allowed && pop != nullptr && pop->warning) {
        // Warning mode reports what would have been refused and lets it pass.
        perminfo.set(azn_perminfo_warningmode_ulong, 1ul);
        allowed = true;
    }
    result.permission = allowed ? AZN_C_PERMITTED : AZN_C_NOT_PERMITTED;
    return result;
}

}  // namespace kvazn
