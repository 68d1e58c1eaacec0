// The store's edits that take something out again: an ACL or POP, an
// attachment, one entry of an ACL, a member of a group. policyctl and the
// administration calls both make them here, so that either undoes the
// other's edits the same way.
#include <algorithm>

#include "policy_store.h"

namespace kvazn {
namespace {

EditResult refuse(std::string& error, EditResult why, std::string message) {
    error = std::move(message);
    return why;
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& i : items) out += (out.empty() ? "" : ", ") + i;
    return out;
}

// The parent of an object name; "/" has none.
bool parentOf(std::string& object) {
    if (object == "/" || object.empty()) return false;
    const size_t slash = object.rfind('/');
    object = slash == 0 || slash == std::string::npos ? "/" : object.substr(0, slash);
    return true;
}

// Deletes the ACL or POP `name` of `items` and, with detach, its
// attachments; kInUse names the objects it is still attached to.
template <typename Item>
EditResult removeAttachable(std::vector<Item>& items, std::map<std::string, std::string>& attach,
                            std::string_view name, bool detach, const char* kind, std::string& error) {
    const auto found = std::find_if(items.begin(), items.end(), [&](const Item& i) { return i.name == name; });
    if (found == items.end()) return refuse(error, EditResult::kMissing, "unknown " + std::string(kind) + " '" + std::string(name) + "'");
    const std::vector<std::string> objects = PolicyStore::attachedTo(attach, name);
    if (!objects.empty() && !detach)
        return refuse(error, EditResult::kInUse,
                      "the " + std::string(kind) + " '" + std::string(name) + "' is attached to " + joined(objects));
    // An attachment of an ACL or POP that is gone would make the store unreadable.
    for (const auto& object : objects) attach.erase(object);
    items.erase(found);
    return EditResult::kDone;
}

EditResult detachFrom(std::map<std::string, std::string>& attach, std::string_view object, const char* kind,
                      std::string& error) {
    const auto found = attach.find(std::string(object));
    if (found != attach.end()) {
        attach.erase(found);
        return EditResult::kDone;
    }
    std::string message = "no " + std::string(kind) + " is attached to " + std::string(object);
    // The one that governs it is attached above: say where, which is what
    // the administrator meant to detach.
    if (const auto* above = PolicyStore::governing(attach, object))
        message += " (it inherits the " + std::string(kind) + " '" + above->second + "' attached to " + above->first + ")";
    return refuse(error, EditResult::kAbsent, message);
}

const char* entryWords(AclEntry::Kind kind) {
    switch (kind) {
        case AclEntry::kUser: return "the user";
        case AclEntry::kGroup: return "the group";
        case AclEntry::kAnyOther: return "any-other";
        case AclEntry::kUnauthenticated: return "unauthenticated";
    }
    return "";
}

}  // namespace

std::vector<std::string> PolicyStore::attachedTo(const std::map<std::string, std::string>& attach,
                                                  std::string_view name) {
    std::vector<std::string> out;
    for (const auto& [object, attached] : attach)
        if (attached == name) out.push_back(object);
    return out;
}

const std::pair<const std::string, std::string>* PolicyStore::governing(const std::map<std::string, std::string>& attach,
                                                                        std::string_view object) {
    std::string at(object);
    do {
        const auto found = attach.find(at);
        if (found != attach.end()) return &*found;
    } while (parentOf(at));
    return nullptr;
}

EditResult PolicyStore::removeAcl(std::string_view name, bool detach, std::string& error) {
    return removeAttachable(acls, aclAttach, name, detach, "ACL", error);
}

EditResult PolicyStore::removePop(std::string_view name, bool detach, std::string& error) {
    return removeAttachable(pops, popAttach, name, detach, "POP", error);
}

EditResult PolicyStore::detachAcl(std::string_view object, std::string& error) {
    return detachFrom(aclAttach, object, "ACL", error);
}

EditResult PolicyStore::detachPop(std::string_view object, std::string& error) {
    return detachFrom(popAttach, object, "POP", error);
}

EditResult PolicyStore::removeAclEntry(std::string_view aclName, AclEntry::Kind kind, std::string_view name,
                                       std::string& error) {
    const auto acl = std::find_if(acls.begin(), acls.end(), [&](const Acl& a) { return a.name == aclName; });
    if (acl == acls.end()) return refuse(error, EditResult::kMissing, "unknown ACL '" + std::string(aclName) + "'");
    // What it holds is not known: no entry can be told to be there or not.
    if (acl->refused)
        return refuse(error, EditResult::kInvalid,
                      "the ACL '" + acl->name + "' was refused when the store was read: mend it first; nothing changed");
    const bool named = kind == AclEntry::kUser || kind == AclEntry::kGroup;
    const auto entry = std::find_if(acl->entries.begin(), acl->entries.end(), [&](const AclEntry& e) {
        return e.kind == kind && (!named || e.name == name);
    });
    if (entry == acl->entries.end())
        return refuse(error, EditResult::kAbsent,
                      "the ACL '" + acl->name + "' has no entry for " + entryWords(kind) +
                          (named ? " '" + std::string(name) + "'" : ""));
    acl->entries.erase(entry);
    return EditResult::kDone;
}

EditResult PolicyStore::removeMember(std::string_view groupName, std::string_view user, std::string& error) {
    kvreg::Group* group = registry.findGroup(groupName);
    if (group == nullptr) return refuse(error, EditResult::kMissing, "unknown group '" + std::string(groupName) + "'");
    if (std::erase(group->members, user) == 0)
        return refuse(error, EditResult::kAbsent,
                      "the user '" + std::string(user) + "' is not a member of the group '" + group->name + "'");
    return EditResult::kDone;
}

}  // namespace kvazn
