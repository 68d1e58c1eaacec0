// policyctl's commands that create and change the store.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>

#include "exported_creds.h"
#include "kv/kv_registry.h"
#include "policy_store.h"
#include "policyctl.h"
#include "store_access.h"

namespace policyctl {
namespace {

using kvazn::Acl;
using kvazn::AclEntry;
using kvazn::ObjectInfo;
using kvazn::Pop;
using kvazn::PolicyStore;
using kvazn::Rule;

std::string readPasswordFile(const std::string& path) {
    std::ifstream in(path);
    if (!in) fail("cannot read the password file " + path);
    std::string password;
    std::getline(in, password);
    if (!password.empty() && password.back() == '\r') password.pop_back();
    if (password.empty()) fail("the password file " + path + " holds an empty password");
    return password;
}

void checkObject(const std::string& object) {
    if (!kvazn::validObjectName(object))
        fail("invalid object name '" + object + "' (it must start with \"/\", without \"//\" or control characters)");
}

void setAclEntry(Acl& acl, AclEntry entry) {
    for (auto& have : acl.entries) {
        if (have.kind == entry.kind && have.name == entry.name) {
            have.permissions = entry.permissions;
            return;
        }
    }
    acl.entries.push_back(std::move(entry));
}

Acl& findAcl(PolicyStore& store, const std::string& name) {
    for (auto& a : store.acls)
        if (a.name == name) return a;
    fail("unknown ACL '" + name + "'");
}

// Ends a removal the store refused: what is not there to remove exits 1,
// a deletion of what is still attached and every other refusal 2.
void removed(kvazn::EditResult result, const std::string& error, const char* command) {
    switch (result) {
        case kvazn::EditResult::kDone: return;
        case kvazn::EditResult::kAbsent: failAbsent(error + "; nothing changed");
        case kvazn::EditResult::kInUse:
            fail(error + "; nothing changed (" + command + " --force detaches it first)");
        default: fail(error);
    }
}

// "KIND detach OBJECT" and "KIND delete NAME [--force]" of an ACL ("acl")
// or a POP ("pop"); false for any other sub-command.
bool undoAttachable(PolicyStore& store, const std::string& kind, const std::string& what,
                    const std::vector<std::string>& words) {
    const bool acl = kind == "acl";
    const std::string command = kind + " " + what;
    std::string error;
    if (what == "detach") {
        Words w(command, words, {}, 1, 1);
        checkObject(w.at(0));
        removed(acl ? store.detachAcl(w.at(0), error) : store.detachPop(w.at(0), error), error, command.c_str());
    } else if (what == "delete") {
        Words w(command, words, {{"force", false}}, 1, 1);
        const bool force = w.has("force");
        removed(acl ? store.removeAcl(w.at(0), force, error) : store.removePop(w.at(0), force, error), error,
                command.c_str());
    } else {
        return false;
    }
    return true;
}

unsigned number(const std::string& text, size_t digits, const std::string& what) {
    if (text.empty() || text.size() > digits || text.find_first_not_of("0123456789") != std::string::npos)
        fail("bad " + what + " '" + text + "'");
    return static_cast<unsigned>(std::stoul(text));
}

std::pair<std::string, std::string> nameValue(const std::string& item, const char* what) {
    const size_t eq = item.find('=');
    if (eq == 0 || eq == std::string::npos) fail(std::string("a ") + what + " is written NAME=VALUE");
    return {item.substr(0, eq), item.substr(eq + 1)};
}

void userCommand(PolicyStore& store, const std::string& what, const std::vector<std::string>& words) {
    std::string error;
    if (what == "add") {
        Words w("user add", words, {{"password-file", true}, {"dn", true}, {"description", true}}, 1, 1);
        kvreg::User user;
        user.name = w.at(0);
        if (w.has("password-file")) user.passwordHash = kvreg::hashPassword(readPasswordFile(w.one("password-file")));
        user.registryId = w.one("dn");
        user.description = w.one("description");
        if (!store.registry.addUser(user, error)) fail(error);
    } else if (what == "remove") {
        Words w("user remove", words, {}, 1, 1);
        const std::string name = w.at(0);
        if (!store.registry.removeUser(name, error)) fail(error);
        for (auto& acl : store.acls)
            std::erase_if(acl.entries, [&](const AclEntry& e) { return e.kind == AclEntry::kUser && e.name == name; });
    } else if (what == "policy") {
        Words w("user policy", words, {}, 3, 3);
        kvreg::User* user = store.registry.findUser(w.at(0));
        if (user == nullptr) fail("unknown user '" + w.at(0) + "'");
        user->policies.emplace_back(w.at(1), w.at(2));
    } else {
        fail("unknown command 'user " + what + "' (see policyctl --help)");
    }
}

void groupCommand(PolicyStore& store, const std::string& what, const std::vector<std::string>& words) {
    std::string error;
    if (what == "add") {
        Words w("group add", words, {{"dn", true}, {"description", true}}, 1, 1);
        kvreg::Group group;
        group.name = w.at(0);
        group.registryId = w.one("dn");
        group.description = w.one("description");
        if (!store.registry.addGroup(group, error)) fail(error);
    } else if (what == "remove") {
        Words w("group remove", words, {}, 1, 1);
        const std::string name = w.at(0);
        if (!store.registry.removeGroup(name, error)) fail(error);
        for (auto& acl : store.acls)
            std::erase_if(acl.entries, [&](const AclEntry& e) { return e.kind == AclEntry::kGroup && e.name == name; });
    } else if (what == "member") {
        Words w("group member", words, {}, 2, 2);
        if (!store.registry.addMember(w.at(0), w.at(1), error)) fail(error);
    } else if (what == "unmember") {
        Words w("group unmember", words, {}, 2, 2);
        removed(store.removeMember(w.at(0), w.at(1), error), error, "group unmember");
    } else {
        fail("unknown command 'group " + what + "' (see policyctl --help)");
    }
}

void aclCommand(PolicyStore& store, const std::string& what, const std::vector<std::string>& words) {
    std::string error;
    if (what == "create") {
        Words w("acl create", words, {{"description", true}}, 1, 1);
        Acl acl;
        acl.name = w.at(0);
        if (!kvreg::validPrincipalName(acl.name)) fail("invalid ACL name '" + acl.name + "'");
        if (store.findAcl(acl.name) != nullptr) fail("duplicate ACL '" + acl.name + "'");
        acl.description = w.one("description");
        store.acls.push_back(std::move(acl));
    } else if (what == "set") {
        Words w("acl set", words, {}, 0, 4);
        const bool named = w.count() > 1 && (w.at(1) == "user" || w.at(1) == "group");
        if (w.count() != (named ? 4u : 3u))
            fail("'acl set' is written NAME user|group NAME PERMS, or NAME any-other|unauthenticated PERMS");
        Acl& acl = findAcl(store, w.at(0));
        const std::string& kind = w.at(1);
        if (kind == "user" && store.registry.findUser(w.at(2)) == nullptr) fail("unknown user '" + w.at(2) + "'");
        if (kind == "group" && store.registry.findGroup(w.at(2)) == nullptr) fail("unknown group '" + w.at(2) + "'");
        const std::string value = named ? w.at(2) + " " + w.at(3) : w.at(2);
        AclEntry entry;
        if (!store.parseAclEntry(kind, value, entry, error)) fail(error);
        setAclEntry(acl, std::move(entry));
    } else if (what == "attach") {
        Words w("acl attach", words, {}, 2, 2);
        checkObject(w.at(0));
        if (store.findAcl(w.at(1)) == nullptr) fail("unknown ACL '" + w.at(1) + "'");
        store.aclAttach[w.at(0)] = w.at(1);
    } else if (what == "unset") {
        Words w("acl unset", words, {}, 0, 3);
        const bool named = w.count() > 1 && (w.at(1) == "user" || w.at(1) == "group");
        const bool other = w.count() > 1 && (w.at(1) == "any-other" || w.at(1) == "unauthenticated");
        if ((!named && !other) || w.count() != (named ? 3u : 2u))
            fail("'acl unset' is written NAME user|group NAME, or NAME any-other|unauthenticated");
        const std::string& kind = w.at(1);
        const AclEntry::Kind entry = kind == "user"    ? AclEntry::kUser
                                     : kind == "group" ? AclEntry::kGroup
                                     : kind == "any-other" ? AclEntry::kAnyOther
                                                           : AclEntry::kUnauthenticated;
        removed(store.removeAclEntry(w.at(0), entry, named ? w.at(2) : "", error), error, "acl unset");
    } else if (!undoAttachable(store, "acl", what, words)) {
        fail("unknown command 'acl " + what + "' (see policyctl --help)");
    }
}

void actionGroupCommand(PolicyStore& store, const std::string& what, const std::vector<std::string>& words) {
    std::string error;
    if (what == "create") {
        Words w("action-group create", words, {}, 1, 1);
        if (store.addActionGroup(w.at(0), error) != kvazn::EditResult::kDone) fail(error);
    } else if (what == "delete") {
        Words w("action-group delete", words, {}, 1, 1);
        if (store.removeActionGroup(w.at(0), error) != kvazn::EditResult::kDone) fail(error);
    } else {
        fail("unknown command 'action-group " + what + "' (see policyctl --help)");
    }
}

char actionLetter(const std::string& text) {
    if (text.size() != 1) fail("an action is one letter or digit, not '" + text + "'");
    return text[0];
}

void actionCommand(PolicyStore& store, const std::string& what, const std::vector<std::string>& words) {
    std::string error;
    if (what == "create") {
        Words w("action create", words, {}, 4, 4);
        const kvazn::Action action{actionLetter(w.at(0)), w.at(1), w.at(2)};
        if (store.addAction(w.at(3), action, error) != kvazn::EditResult::kDone) fail(error);
    } else if (what == "delete") {
        Words w("action delete", words, {}, 2, 2);
        if (store.removeAction(w.at(1), actionLetter(w.at(0)), error) != kvazn::EditResult::kDone) fail(error);
    } else {
        fail("unknown command 'action " + what + "' (see policyctl --help)");
    }
}

void popCommand(PolicyStore& store, const std::string& what, const std::vector<std::string>& words) {
    std::string error;
    if (what == "create") {
        Words w("pop create", words,
                {{"qop", true}, {"auth-level", true}, {"tod", true}, {"warning", false}, {"reauth-window", true},
                 {"attribute", true}, {"rule", true}, {"authzn-service", true}, {"description", true}},
                1, 1);
        Pop pop;
        pop.name = w.at(0);
        if (!kvreg::validPrincipalName(pop.name)) fail("invalid POP name '" + pop.name + "'");
        if (store.findPop(pop.name) != nullptr) fail("duplicate POP '" + pop.name + "'");
        pop.description = w.one("description");
        if (w.has("qop") && !PolicyStore::parseQop(w.one("qop"), pop.qop))
            fail("bad protection level '" + w.one("qop") + "' (none, integrity or privacy)");
        if (w.has("auth-level")) pop.authLevel = number(w.one("auth-level"), 4, "authentication level");
        if (w.has("tod")) {
            kvazn::TimeOfDay tod;
            if (!PolicyStore::parseTimeOfDay(w.one("tod"), tod, error)) fail(error);
            pop.tod = tod;
        }
        pop.warning = w.has("warning");
        if (w.has("reauth-window")) pop.reauthWindow = number(w.one("reauth-window"), 8, "reauthentication window");
        for (const auto& attr : w.all("attribute")) pop.attributes.push_back(nameValue(attr, "attribute"));
        if (w.has("rule")) {
            if (store.findRule(w.one("rule")) == nullptr) fail("unknown rule '" + w.one("rule") + "'");
            pop.rule = w.one("rule");
        }
        pop.authznServices = w.all("authzn-service");
        store.pops.push_back(std::move(pop));
    } else if (what == "attach") {
        Words w("pop attach", words, {}, 2, 2);
        checkObject(w.at(0));
        if (store.findPop(w.at(1)) == nullptr) fail("unknown POP '" + w.at(1) + "'");
        store.popAttach[w.at(0)] = w.at(1);
    } else if (!undoAttachable(store, "pop", what, words)) {
        fail("unknown command 'pop " + what + "' (see policyctl --help)");
    }
}

void ruleCommand(PolicyStore& store, const std::string& what, const std::vector<std::string>& words) {
    if (what != "create") fail("unknown command 'rule " + what + "' (see policyctl --help)");
    Words w("rule create", words, {{"require", true}, {"match", true}, {"reason", true}}, 1, 1);
    Rule rule;
    rule.name = w.at(0);
    if (!kvreg::validPrincipalName(rule.name)) fail("invalid rule name '" + rule.name + "'");
    if (store.findRule(rule.name) != nullptr) fail("duplicate rule '" + rule.name + "'");
    rule.require = w.all("require");
    for (const auto& m : w.all("match")) rule.match.push_back(nameValue(m, "match"));
    rule.reason = w.one("reason");
    store.rules.push_back(std::move(rule));
}

void objectCommand(PolicyStore& store, const std::string& what, const std::vector<std::string>& words) {
    if (what != "create") fail("unknown command 'object " + what + "' (see policyctl --help)");
    Words w("object create", words, {}, 2, SIZE_MAX);
    ObjectInfo info;
    info.name = w.at(0);
    checkObject(info.name);
    if (store.findObject(info.name) != nullptr) fail("duplicate object '" + info.name + "'");
    info.type = objectTypeCode(w.at(1));
    for (size_t i = 2; i < w.count(); ++i) info.description += (info.description.empty() ? "" : " ") + w.at(i);
    store.objects.push_back(std::move(info));
}

}  // namespace

int createStore(const Place& place, const std::vector<std::string>& words) {
    Words w("create", words, {{"admin", true}, {"password-file", true}}, 0, 0);
    const std::string admin = w.one("admin");
    if (admin.empty()) fail("create needs --admin NAME");
    if (!w.has("password-file")) fail("create needs --password-file FILE (there is no built-in password)");
    const std::string password = readPasswordFile(w.one("password-file"));
    kvazn::PolicySource& source = storeSource(place);

    PolicyStore store;
    std::string error;
    kvreg::User user;
    user.name = admin;
    user.description = "Administrator";
    user.passwordHash = kvreg::hashPassword(password);
    if (!store.registry.addUser(user, error)) fail(error);
    struct GroupDef {
        const char* name;
        const char* description;
    };
    static const GroupDef groups[] = {
        {"yt-admin", "Administrators of the policy"},
        {"ytacld-servers", "Policy servers"},
        {"securitygroup", "Security group"},
        {"vortane-servers", "Reverse proxy servers"},
        {"torvaxd-servers", "Authorization servers"},
        {"su-admins",
         "USE WITH CAUTION - Members of this group can impersonate other users via the Switch User operation."},
        {"su-excluded", "Members of this group cannot be impersonated using the Switch User operation."}};
    for (const auto& g : groups) {
        kvreg::Group group;
        group.name = g.name;
        group.description = g.description;
        group.registryId = std::string("cn=") + g.name + ",cn=SecurityGroups,secAuthority=Default";
        if (!store.registry.addGroup(group, error)) fail(error);
    }
    if (!store.registry.addMember("yt-admin", admin, error) || !store.registry.addMember("securitygroup", admin, error))
        fail(error);

    Acl root{"default-root", "Default Root ACL", {}, {}};
    root.entries = {{AclEntry::kGroup, "yt-admin", "TcmdbvaBRl"}, {AclEntry::kAnyOther, "", "T"},
                    {AclEntry::kUnauthenticated, "", "T"}};
    Acl management{"default-management", "Default Management ACL", {}, {}};
    management.entries = {{AclEntry::kGroup, "yt-admin", "TcmdbvaBRlsW"},
                          {AclEntry::kGroup, "ytacld-servers", "Tgs"}};
    Acl vortane{"default-vortane", "Default Vortane ACL", {}, {}};
    vortane.entries = {{AclEntry::kGroup, "yt-admin", "TcmdbvarxlsBR"},
                       {AclEntry::kGroup, "vortane-servers", "Tgmdbrxls"},
                       {AclEntry::kUser, admin, "TcmdbBRvarxls"},
                       {AclEntry::kAnyOther, "", "rTx"},
                       {AclEntry::kUnauthenticated, "", "T"}};
    store.acls = {root, management, vortane};
    store.objects = {{"/Management", 10, "Management Objectspace", true}, {"/Vortane", 10, "Vortane Objectspace", true}};
    store.aclAttach = {{"/", "default-root"}, {"/Management", "default-management"}, {"/Vortane", "default-vortane"}};
    if (!source.create(store, error)) fail(error);
    if (!kvazn::createPacKey(place.keyFile, error)) fail(error);
    std::cout << "created the policy store in " << source.where() << " with administrator " << admin << "\n";
    // A stanza store keeps its key beside its files; the servers of a
    // directory store read theirs beside their own configuration.
    if (std::string(source.kind()) == "directory")
        std::cout << "its credential key is " << place.keyFile
                  << ": every server of the store needs a copy beside its configuration file (0600)\n";
    return 0;
}

int editStore(const Place& place, const std::string& command, const std::string& what,
              const std::vector<std::string>& words) {
    editStoreWith(place, [&](PolicyStore& store) {
        if (command == "user") userCommand(store, what, words);
        else if (command == "group") groupCommand(store, what, words);
        else if (command == "acl") aclCommand(store, what, words);
        else if (command == "action-group") actionGroupCommand(store, what, words);
        else if (command == "action") actionCommand(store, what, words);
        else if (command == "pop") popCommand(store, what, words);
        else if (command == "rule") ruleCommand(store, what, words);
        else if (command == "object") objectCommand(store, what, words);
        else fail("unknown command '" + command + "' (see policyctl --help)");
    });
    return 0;
}

}  // namespace policyctl
