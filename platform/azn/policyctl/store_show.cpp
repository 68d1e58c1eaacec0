// policyctl's list and show commands: users, groups, ACLs, action groups,
// POPs, objects and what is attached where. A list prints one name a line;
// a show prints "key: value" lines. Password hashes are never shown.
#include <iostream>
#include <map>

#include "policy_store.h"
#include "policyctl.h"
#include "store_access.h"

namespace policyctl {
namespace {

using kvazn::AclEntry;
using kvazn::PolicyStore;

void line(const char* key, const std::string& value) {
    if (!value.empty()) std::cout << key << ": " << value << "\n";
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& i : items) out += (out.empty() ? "" : ", ") + i;
    return out;
}

// The attachment that governs an object: its own, else its nearest
// ancestor's.
void governing(const std::map<std::string, std::string>& attach, const std::string& object, const char* kind) {
    if (const auto* at = PolicyStore::governing(attach, object))
        std::cout << kind << ": " << at->second
                  << (at->first == object ? " (attached here)" : " (inherited from " + at->first + ")") << "\n";
    else
        std::cout << kind << ": none\n";
}

void showUser(const PolicyStore& store, const std::string& name) {
    const kvreg::User* user = store.registry.findUser(name);
    if (user == nullptr) fail("unknown user '" + name + "'");
    line("name", user->name);
    line("dn", user->registryId);
    line("description", user->description);
    line("password", user->passwordHash.empty() ? "none (no password login)" : "set");
    line("account-valid", user->accountValid ? "yes" : "no");
    std::vector<std::string> groups;
    for (const kvreg::Group* g : store.registry.groupsOf(name)) groups.push_back(g->name);
    line("groups", joined(groups));
    for (const auto& [policy, value] : user->policies) std::cout << "policy: " << policy << " = " << value << "\n";
}

void showGroup(const PolicyStore& store, const std::string& name) {
    const kvreg::Group* group = store.registry.findGroup(name);
    if (group == nullptr) fail("unknown group '" + name + "'");
    line("name", group->name);
    line("dn", group->registryId);
    line("description", group->description);
    line("members", joined(group->members));
}

void showAcl(const PolicyStore& store, const std::string& name) {
    const kvazn::Acl* acl = store.findAcl(name);
    if (acl == nullptr) fail("unknown ACL '" + name + "'");
    line("name", acl->name);
    line("description", acl->description);
    for (const AclEntry& e : acl->entries) {
        switch (e.kind) {
            case AclEntry::kUser: std::cout << "entry: user " << e.name << " " << e.permissions << "\n"; break;
            case AclEntry::kGroup: std::cout << "entry: group " << e.name << " " << e.permissions << "\n"; break;
            case AclEntry::kAnyOther: std::cout << "entry: any-other " << e.permissions << "\n"; break;
            case AclEntry::kUnauthenticated: std::cout << "entry: unauthenticated " << e.permissions << "\n"; break;
        }
    }
    for (const auto& [n, v] : acl->attributes) std::cout << "attribute: " << n << "=" << v << "\n";
    line("attached", joined(PolicyStore::attachedTo(store.aclAttach, name)));
}

void showActionGroup(const PolicyStore& store, const std::string& name) {
    if (name == kvazn::kPrimaryActionGroup) {
        line("name", name);
        line("actions", std::string(kvazn::kPermissionLetters) + " (the permission letters, built in)");
        return;
    }
    const kvazn::ActionGroup* group = store.findActionGroup(name);
    if (group == nullptr) fail("unknown action group '" + name + "'");
    line("name", group->name);
    // As actions.conf keeps them: letter, type, label.
    for (const auto& a : group->actions) std::cout << "action: " << a.letter << " " << a.type << " " << a.label << "\n";
}

void showPop(const PolicyStore& store, const std::string& name) {
    const kvazn::Pop* pop = store.findPop(name);
    if (pop == nullptr) fail("unknown POP '" + name + "'");
    static const char* const qops[] = {"none", "integrity", "privacy"};
    line("name", pop->name);
    line("description", pop->description);
    if (pop->qop >= 0 && pop->qop <= 2) line("qop", qops[pop->qop]);
    if (pop->authLevel > 0) line("auth-level", std::to_string(pop->authLevel));
    if (pop->tod) line("tod", pop->tod->text);
    if (pop->warning) line("warning", "yes");
    if (pop->reauthWindow >= 0) line("reauth-window", std::to_string(pop->reauthWindow));
    for (const auto& [n, v] : pop->attributes) std::cout << "attribute: " << n << "=" << v << "\n";
    for (const auto& s : pop->authznServices) line("authzn-service", s);
    line("rule", pop->rule);
    line("attached", joined(PolicyStore::attachedTo(store.popAttach, name)));
}

void showObject(const PolicyStore& store, const std::string& name) {
    const kvazn::ObjectInfo* object = store.findObject(name);
    if (object == nullptr) fail("unknown object '" + name + "'");
    line("name", object->name);
    line("type", objectTypeText(object->type));
    line("description", object->description);
    line("object-space", object->objectSpace ? "yes" : "no");
}

}  // namespace

bool isShowCommand(const std::string& what) { return what == "list" || what == "show"; }

int showStore(const Place& place, const std::string& command, const std::string& what,
              const std::vector<std::string>& words) {
    const bool list = what == "list";
    const std::string name = command + " " + what;
    const bool attachments = command == "attachment";
    // "attachment list" takes no word; "attachment show" an object; every
    // other show a name.
    Words w(name, words, {}, list ? 0 : 1, list ? 0 : 1);
    const PolicyStore store = loadStore(place);
    if (attachments) {
        if (list) {
            for (const auto& [object, acl] : store.aclAttach) std::cout << "acl " << object << " " << acl << "\n";
            for (const auto& [object, pop] : store.popAttach) std::cout << "pop " << object << " " << pop << "\n";
            return 0;
        }
        const std::string& object = w.at(0);
        if (!kvazn::validObjectName(object)) fail("invalid object name '" + object + "'");
        line("object", object);
        governing(store.aclAttach, object, "acl");
        governing(store.popAttach, object, "pop");
        return 0;
    }
    if (command == "user") {
        if (list) for (const auto& u : store.registry.users()) std::cout << u.name << "\n";
        else showUser(store, w.at(0));
    } else if (command == "group") {
        if (list) for (const auto& g : store.registry.groups()) std::cout << g.name << "\n";
        else showGroup(store, w.at(0));
    } else if (command == "acl") {
        if (list) for (const auto& a : store.acls) std::cout << a.name << "\n";
        else showAcl(store, w.at(0));
    } else if (command == "action-group") {
        if (list) {
            std::cout << kvazn::kPrimaryActionGroup << "\n";
            for (const auto& g : store.actionGroups) std::cout << g.name << "\n";
        } else {
            showActionGroup(store, w.at(0));
        }
    } else if (command == "pop") {
        if (list) for (const auto& p : store.pops) std::cout << p.name << "\n";
        else showPop(store, w.at(0));
    } else if (command == "object") {
        if (list) for (const auto& o : store.objects) std::cout << o.name << "\n";
        else showObject(store, w.at(0));
    } else {
        fail("unknown command '" + name + "' (see policyctl --help)");
    }
    return 0;
}

}  // namespace policyctl
