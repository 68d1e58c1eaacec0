#include "policy_store.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kv/kv_stanza_doc.h"

namespace kvazn {
namespace {

using kvreg::LoadError;
using kvreg::Stanza;
using kvreg::StanzaDoc;

bool fail(LoadError& error, const std::string& file, unsigned line, std::string message) {
    error.file = file;
    error.line = line;
    error.message = std::move(message);
    return false;
}

bool read(const std::string& path, StanzaDoc& doc, LoadError& error, std::vector<kvreg::LeftOutLine>* leftOut) {
    std::string message;
    unsigned line = 0;
    if (!kvreg::readStanzaDoc(path, true, doc, message, line, leftOut)) return fail(error, path, line, message);
    return true;
}

const Stanza* stanzaNamed(const std::vector<Stanza>& stanzas, const std::string& name) {
    for (const Stanza& s : stanzas)
        if (s.name == name) return &s;
    return nullptr;
}

bool sameStanza(const Stanza& a, const Stanza& b) {
    if (a.name != b.name || a.entries.size() != b.entries.size()) return false;
    for (size_t i = 0; i < a.entries.size(); ++i)
        if (a.entries[i].key != b.entries[i].key || a.entries[i].value != b.entries[i].value) return false;
    return true;
}

// "<prefix><name>" stanza names; false when the stanza is something else.
bool splitStanza(const Stanza& stanza, std::string_view prefix, std::string& name) {
    if (stanza.name.size() <= prefix.size() || stanza.name.compare(0, prefix.size(), prefix) != 0) return false;
    name = stanza.name.substr(prefix.size());
    return true;
}

bool parseNameValue(const std::string& text, std::pair<std::string, std::string>& out) {
    size_t eq = text.find('=');
    if (eq == 0 || eq == std::string::npos) return false;
    out = {text.substr(0, eq), text.substr(eq + 1)};
    return true;
}

bool parseUnsigned(std::string_view text, unsigned long limit, unsigned long& out) {
    if (text.empty() || text.size() > 10) return false;
    out = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        out = out * 10 + static_cast<unsigned long>(c - '0');
    }
    return out <= limit;
}

bool validPolicyName(std::string_view name) { return kvreg::validPrincipalName(name); }

}  // namespace

uint32_t permissionBit(char letter) {
    size_t at = kPermissionLetters.find(letter);
    return at == std::string_view::npos || letter == '\0' ? 0 : (1u << at);
}

bool permissionBits(std::string_view letters, uint32_t& bits, char& bad) {
    bits = 0;
    for (char c : letters) {
        uint32_t bit = permissionBit(c);
        if (bit == 0) {
            bad = c;
            return false;
        }
        bits |= bit;
    }
    return true;
}

bool validObjectName(std::string_view name) {
    if (name.empty() || name.size() > 4096 || name.front() != '/') return false;
    if (name.size() > 1 && name.back() == '/') return false;
    if (name.find("//") != std::string_view::npos) return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f) return false;
    return true;
}

bool PolicyStore::parseAclEntry(std::string_view key, std::string_view value, AclEntry& entry,
                                std::string& error) const {
    std::string_view perms = value;
    if (key == "user" || key == "group") {
        size_t blank = value.rfind(' ');
        if (blank == std::string_view::npos) {
            error = std::string(key) + " entries are written <name> <permissions>";
            return false;
        }
        entry.kind = key == "user" ? AclEntry::kUser : AclEntry::kGroup;
        entry.name = std::string(value.substr(0, blank));
        while (!entry.name.empty() && entry.name.back() == ' ') entry.name.pop_back();
        perms = value.substr(blank + 1);
        if (!kvreg::validPrincipalName(entry.name)) {
            error = "invalid " + std::string(key) + " name '" + entry.name + "'";
            return false;
        }
    } else if (key == "any-other") {
        entry.kind = AclEntry::kAnyOther;
    } else if (key == "unauthenticated") {
        entry.kind = AclEntry::kUnauthenticated;
    } else {
        error = "unknown ACL entry type '" + std::string(key) + "'";
        return false;
    }
    // "-" stands for an entry without permissions.
    if (perms == "-") perms = "";
    PermissionSet parsed;
    if (!parsePermissions(perms, parsed, error)) return false;
    entry.permissions = std::string(perms);
    return true;
}

bool PolicyStore::parseQop(std::string_view text, int& qop) {
    if (text == "none") qop = 0;
    else if (text == "integrity") qop = 1;
    else if (text == "privacy") qop = 2;
    else return false;
    return true;
}

namespace {

// A fault of one stanza: its message and the line it is on.
bool bad(std::string& message, unsigned& line, unsigned at, std::string text) {
    message = std::move(text);
    line = at;
    return false;
}

}  // namespace

bool PolicyStore::addActionGroupStanza(const Stanza& stanza, std::string& message, unsigned& line) {
    std::string name;
    if (!splitStanza(stanza, "action-group ", name))
        return bad(message, line, stanza.line, "unexpected stanza [" + stanza.name + "]");
    PolicyStore scratch;
    if (findActionGroup(name) != nullptr)
        return bad(message, line, stanza.line, "duplicate action group '" + name + "'");
    if (scratch.addActionGroup(name, message) != EditResult::kDone) return bad(message, line, stanza.line, message);
    for (const auto& entry : stanza.entries) {
        if (entry.key != "action")
            return bad(message, line, entry.line, "unknown key '" + entry.key + "' for an action group");
        // <letter> <type> <label>: the label, last, may hold blanks.
        const std::string& v = entry.value;
        const size_t typeEnd = v.size() > 2 ? v.find(' ', 2) : std::string::npos;
        if (v.size() < 2 || v[1] != ' ' || typeEnd == std::string::npos)
            return bad(message, line, entry.line, "an action is written <letter> <type> <label>");
        const Action action{v[0], v.substr(typeEnd + 1), v.substr(2, typeEnd - 2)};
        if (scratch.addAction(name, action, message) != EditResult::kDone)
            return bad(message, line, entry.line, message);
    }
    actionGroups.push_back(std::move(scratch.actionGroups.front()));
    return true;
}

bool PolicyStore::addAclStanza(const Stanza& stanza, std::string& message, unsigned& line) {
    Acl acl;
    if (!splitStanza(stanza, "acl ", acl.name) || !validPolicyName(acl.name))
        return bad(message, line, stanza.line, "unexpected stanza [" + stanza.name + "]");
    if (findAcl(acl.name) != nullptr) return bad(message, line, stanza.line, "duplicate ACL '" + acl.name + "'");
    for (const auto& entry : stanza.entries) {
        if (entry.key == "description") {
            acl.description = entry.value;
        } else if (entry.key == "attribute") {
            std::pair<std::string, std::string> attr;
            if (!parseNameValue(entry.value, attr))
                return bad(message, line, entry.line, "an attribute is written <name>=<value>");
            acl.attributes.push_back(std::move(attr));
        } else {
            AclEntry aclEntry;
            if (!parseAclEntry(entry.key, entry.value, aclEntry, message)) return bad(message, line, entry.line, message);
            for (const auto& have : acl.entries) {
                if (have.kind == aclEntry.kind && have.name == aclEntry.name)
                    return bad(message, line, entry.line, "duplicate ACL entry '" + entry.key + "'");
            }
            acl.entries.push_back(std::move(aclEntry));
        }
    }
    acls.push_back(std::move(acl));
    return true;
}

bool PolicyStore::addRuleStanza(const Stanza& stanza, std::string& message, unsigned& line) {
    Rule rule;
    if (!splitStanza(stanza, "rule ", rule.name) || !validPolicyName(rule.name))
        return bad(message, line, stanza.line, "unexpected stanza [" + stanza.name + "]");
    if (findRule(rule.name) != nullptr) return bad(message, line, stanza.line, "duplicate rule '" + rule.name + "'");
    for (const auto& entry : stanza.entries) {
        if (entry.key == "description") {
            rule.description = entry.value;
        } else if (entry.key == "require") {
            if (entry.value.empty()) return bad(message, line, entry.line, "require needs a data name");
            rule.require.push_back(entry.value);
        } else if (entry.key == "match") {
            std::pair<std::string, std::string> m;
            if (!parseNameValue(entry.value, m)) return bad(message, line, entry.line, "a match is written <name>=<value>");
            rule.match.push_back(std::move(m));
        } else if (entry.key == "reason") {
            rule.reason = entry.value;
        } else {
            return bad(message, line, entry.line, "unknown key '" + entry.key + "' for a rule");
        }
    }
    rules.push_back(std::move(rule));
    return true;
}

bool PolicyStore::addPopStanza(const Stanza& stanza, std::string& message, unsigned& line) {
    Pop pop;
    if (!splitStanza(stanza, "pop ", pop.name) || !validPolicyName(pop.name))
        return bad(message, line, stanza.line, "unexpected stanza [" + stanza.name + "]");
    if (findPop(pop.name) != nullptr) return bad(message, line, stanza.line, "duplicate POP '" + pop.name + "'");
    for (const auto& entry : stanza.entries) {
        unsigned long number = 0;
        if (entry.key == "description") {
            pop.description = entry.value;
        } else if (entry.key == "qop") {
            if (!parseQop(entry.value, pop.qop))
                return bad(message, line, entry.line,
                           "bad protection level '" + entry.value + "' (none, integrity or privacy)");
        } else if (entry.key == "auth-level") {
            if (!parseUnsigned(entry.value, 1000, number))
                return bad(message, line, entry.line, "bad authentication level '" + entry.value + "'");
            pop.authLevel = static_cast<unsigned>(number);
        } else if (entry.key == "tod") {
            TimeOfDay tod;
            if (!parseTimeOfDay(entry.value, tod, message)) return bad(message, line, entry.line, message);
            pop.tod = tod;
        } else if (entry.key == "warning") {
            if (entry.value != "yes" && entry.value != "no")
                return bad(message, line, entry.line, "warning must be yes or no");
            pop.warning = entry.value == "yes";
        } else if (entry.key == "reauth-window") {
            if (!parseUnsigned(entry.value, 86400L * 366, number))
                return bad(message, line, entry.line, "bad reauthentication window '" + entry.value + "'");
            pop.reauthWindow = static_cast<long>(number);
        } else if (entry.key == "attribute") {
            std::pair<std::string, std::string> attr;
            if (!parseNameValue(entry.value, attr))
                return bad(message, line, entry.line, "an attribute is written <name>=<value>");
            pop.attributes.push_back(std::move(attr));
        } else if (entry.key == "authzn-service") {
            if (entry.value.empty()) return bad(message, line, entry.line, "authzn-service needs a name");
            pop.authznServices.push_back(entry.value);
        } else if (entry.key == "rule") {
            if (findRule(entry.value) == nullptr)
                return bad(message, line, entry.line, "unknown rule '" + entry.value + "'");
            pop.rule = entry.value;
        } else {
            return bad(message, line, entry.line, "unknown key '" + entry.key + "' for a POP");
        }
    }
    pops.push_back(std::move(pop));
    return true;
}

bool PolicyStore::addObjectEntry(ObjectPart part, const std::string& object, const std::string& value,
                                 std::string& message) {
    if (!validObjectName(object)) {
        message = "invalid object name '" + object + "'";
        return false;
    }
    if (part == ObjectPart::kObject) {
        ObjectInfo info;
        info.name = object;
        std::string_view text = value;
        const size_t blank = text.find(' ');
        unsigned long type = 0;
        if (!parseUnsigned(text.substr(0, blank), 0xffff, type)) {
            message = "bad object type '" + value + "'";
            return false;
        }
        info.type = static_cast<unsigned>(type);
        if (blank != std::string_view::npos) info.description = std::string(text.substr(blank + 1));
        if (findObject(info.name) != nullptr) {
            message = "duplicate object '" + info.name + "'";
            return false;
        }
        objects.push_back(std::move(info));
    } else if (part == ObjectPart::kSpace) {
        // Written after the objects: each names one of them.
        auto it = std::find_if(objects.begin(), objects.end(), [&](const ObjectInfo& o) { return o.name == object; });
        if (it == objects.end() || value != "yes") {
            message = "unknown object space '" + object + "'";
            return false;
        }
        it->objectSpace = true;
    } else if (part == ObjectPart::kAcl) {
        if (findAcl(value) == nullptr) {
            message = "unknown ACL '" + value + "'";
            return false;
        }
        if (!aclAttach.emplace(object, value).second) {
            message = "two ACLs attached to '" + object + "'";
            return false;
        }
    } else {
        if (findPop(value) == nullptr) {
            message = "unknown POP '" + value + "'";
            return false;
        }
        if (!popAttach.emplace(object, value).second) {
            message = "two POPs attached to '" + object + "'";
            return false;
        }
    }
    return true;
}

bool PolicyStore::load(const std::string& directory, LoadError& error, std::vector<kvreg::LeftOutLine>* leftOut) {
    // Missing files are empty parts of a store, but a store directory that
    // is not there (or cannot be read) is a mistake in its path: an empty
    // policy would quietly refuse everything.
    if (DIR* dir = ::opendir(directory.c_str())) {
        ::closedir(dir);
    } else {
        const int err = errno;
        return fail(error, directory, 0, std::string("cannot open the policy store directory: ") + std::strerror(err));
    }
    PolicyStore fresh;
    if (!fresh.registry.load(directory, error, leftOut)) return false;

    using Adder = bool (PolicyStore::*)(const Stanza&, std::string&, unsigned&);
    // Groups first: ACL entries name them; rules before the POPs that name them.
    static const std::pair<const char*, Adder> files[] = {{"/actions.conf", &PolicyStore::addActionGroupStanza},
                                                          {"/acls.conf", &PolicyStore::addAclStanza},
                                                          {"/rules.conf", &PolicyStore::addRuleStanza},
                                                          {"/pops.conf", &PolicyStore::addPopStanza}};
    StanzaDoc doc;
    for (const auto& [file, add] : files) {
        if (!read(directory + file, doc, error, leftOut)) return false;
        for (const auto& stanza : doc.stanzas) {
            std::string message;
            unsigned line = 0;
            if (!(fresh.*add)(stanza, message, line)) return fail(error, doc.path, line, message);
        }
    }

    if (!read(directory + "/objects.conf", doc, error, leftOut)) return false;
    for (const auto& stanza : doc.stanzas) {
        const ObjectPart part = stanza.name == "objects"      ? ObjectPart::kObject
                                : stanza.name == "acl-attach" ? ObjectPart::kAcl
                                : stanza.name == "pop-attach" ? ObjectPart::kPop
                                : stanza.name == "object-spaces" ? ObjectPart::kSpace
                                                              : ObjectPart::kNone;
        if (part == ObjectPart::kNone)
            return fail(error, doc.path, stanza.line, "unexpected stanza [" + stanza.name + "]");
        for (const auto& entry : stanza.entries) {
            std::string message;
            if (!fresh.addObjectEntry(part, entry.key, entry.value, message))
                return fail(error, doc.path, entry.line, message);
        }
    }
    *this = std::move(fresh);
    return true;
}

Stanza PolicyStore::actionGroupStanza(const ActionGroup& group) {
    Stanza s;
    s.name = "action-group " + group.name;
    for (const auto& a : group.actions)
        s.entries.push_back({"action", std::string(1, a.letter) + " " + a.type + " " + a.label, 0});
    return s;
}

Stanza PolicyStore::aclStanza(const Acl& acl) {
    static const char* kinds[] = {"user", "group", "any-other", "unauthenticated"};
    Stanza s;
    s.name = "acl " + acl.name;
    if (!acl.description.empty()) s.entries.push_back({"description", acl.description, 0});
    for (const auto& e : acl.entries) {
        std::string perms = e.permissions.empty() ? "-" : e.permissions;
        s.entries.push_back({kinds[e.kind], e.name.empty() ? perms : e.name + " " + perms, 0});
    }
    for (const auto& [n, v] : acl.attributes) s.entries.push_back({"attribute", n + "=" + v, 0});
    return s;
}

Stanza PolicyStore::ruleStanza(const Rule& rule) {
    Stanza s;
    s.name = "rule " + rule.name;
    if (!rule.description.empty()) s.entries.push_back({"description", rule.description, 0});
    for (const auto& r : rule.require) s.entries.push_back({"require", r, 0});
    for (const auto& [n, v] : rule.match) s.entries.push_back({"match", n + "=" + v, 0});
    if (!rule.reason.empty()) s.entries.push_back({"reason", rule.reason, 0});
    return s;
}

Stanza PolicyStore::popStanza(const Pop& pop) {
    static const char* qops[] = {"none", "integrity", "privacy"};
    Stanza s;
    s.name = "pop " + pop.name;
    if (!pop.description.empty()) s.entries.push_back({"description", pop.description, 0});
    if (pop.qop >= 0) s.entries.push_back({"qop", qops[pop.qop], 0});
    if (pop.authLevel > 0) s.entries.push_back({"auth-level", std::to_string(pop.authLevel), 0});
    if (pop.tod) s.entries.push_back({"tod", pop.tod->text, 0});
    if (pop.warning) s.entries.push_back({"warning", "yes", 0});
    if (pop.reauthWindow >= 0) s.entries.push_back({"reauth-window", std::to_string(pop.reauthWindow), 0});
    for (const auto& [n, v] : pop.attributes) s.entries.push_back({"attribute", n + "=" + v, 0});
    for (const auto& svc : pop.authznServices) s.entries.push_back({"authzn-service", svc, 0});
    if (!pop.rule.empty()) s.entries.push_back({"rule", pop.rule, 0});
    return s;
}

const std::vector<std::string>& PolicyStore::fileNames() {
    // In the order save writes them: the action groups before the ACLs, so
    // that a reader that catches the store between two files never sees an
    // entry naming a group it has not read yet.
    static const std::vector<std::string> names = {"users.conf", "groups.conf", "registry.conf", "actions.conf",
                                                   "acls.conf",  "rules.conf",  "pops.conf",     "objects.conf"};
    return names;
}

std::vector<Stanza> PolicyStore::fileStanzas(const std::string& file) const {
    std::vector<Stanza> out;
    if (file == "users.conf") {
        for (const auto& user : registry.users()) out.push_back(kvreg::userStanza(user));
    } else if (file == "groups.conf") {
        for (const auto& group : registry.groups()) out.push_back(kvreg::groupStanza(group));
    } else if (file == "registry.conf") {
        out = kvreg::settingsStanzas(registry.settings());
    } else if (file == "actions.conf") {
        for (const auto& group : actionGroups) out.push_back(actionGroupStanza(group));
    } else if (file == "acls.conf") {
        for (const auto& acl : acls)
            if (!acl.refused) out.push_back(aclStanza(acl));
    } else if (file == "rules.conf") {
        for (const auto& rule : rules) out.push_back(ruleStanza(rule));
    } else if (file == "pops.conf") {
        for (const auto& pop : pops)
            if (!pop.refused) out.push_back(popStanza(pop));
    } else if (file == "objects.conf") {
        Stanza objs{"objects", 0, {}}, acla{"acl-attach", 0, {}}, popa{"pop-attach", 0, {}};
        Stanza spaces{"object-spaces", 0, {}};
        for (const auto& o : objects) {
            objs.entries.push_back(
                {o.name, std::to_string(o.type) + (o.description.empty() ? "" : " " + o.description), 0});
            if (o.objectSpace) spaces.entries.push_back({o.name, "yes", 0});
        }
        for (const auto& [o, n] : aclAttach)
            if (const Acl* acl = findAcl(n); acl == nullptr || !acl->refused) acla.entries.push_back({o, n, 0});
        for (const auto& [o, n] : popAttach)
            if (const Pop* pop = findPop(n); pop == nullptr || !pop->refused) popa.entries.push_back({o, n, 0});
        out = {objs, acla, popa};
        // Only stores with object spaces carry the stanza, so older readers
        // of the others go on reading them.
        if (!spaces.entries.empty()) out.push_back(spaces);
    }
    return out;
}

bool PolicyStore::writableTexts(const PolicyStore& before, std::string& error) const {
    for (const std::string& file : fileNames()) {
        const std::vector<Stanza> was = before.fileStanzas(file);
        for (const Stanza& stanza : fileStanzas(file)) {
            const Stanza* old = stanzaNamed(was, stanza.name);
            if (old != nullptr && sameStanza(*old, stanza)) continue;
            auto refuse = [&](const std::string& what, const std::string& text) {
                const size_t at = kvreg::controlCharacterAt(text);
                if (at == std::string::npos) return false;
                char code[8];
                std::snprintf(code, sizeof code, "0x%02x", static_cast<unsigned char>(text[at]));
                error = what + " holds the control character " + code +
                        ", which no value of the policy store may hold: nothing was changed";
                return true;
            };
            if (refuse("the name of [" + stanza.name + "]", stanza.name)) return false;
            // The value itself is not shown (it may be long, or unprintable
            // as it is); its key and the character are.
            for (const auto& e : stanza.entries)
                if (refuse("an entry key of [" + stanza.name + "]", e.key) ||
                    refuse("the value of '" + e.key + "' in [" + stanza.name + "]", e.value))
                    return false;
        }
    }
    return true;
}

bool PolicyStore::save(const std::string& directory, std::string& error) const {
    if (!registry.save(directory, error)) return false;
    for (const std::string& file : fileNames()) {
        if (file == "users.conf" || file == "groups.conf" || file == "registry.conf") continue;
        if (!kvreg::writeFileAtomically(directory + "/" + file, kvreg::formatStanzas(fileStanzas(file)), 0640, error))
            return false;
    }
    return true;
}

const Acl* PolicyStore::findAcl(std::string_view name) const {
    for (const auto& a : acls)
        if (a.name == name) return &a;
    return nullptr;
}
const Pop* PolicyStore::findPop(std::string_view name) const {
    for (const auto& p : pops)
        if (p.name == name) return &p;
    return nullptr;
}
const Rule* PolicyStore::findRule(std::string_view name) const {
    for (const auto& r : rules)
        if (r.name == name) return &r;
    return nullptr;
}
const ObjectInfo* PolicyStore::findObject(std::string_view name) const {
    for (const auto& o : objects)
        if (o.name == name) return &o;
    return nullptr;
}
const ActionGroup* PolicyStore::findActionGroup(std::string_view name) const {
    for (const auto& g : actionGroups)
        if (g.name == name) return &g;
    return nullptr;
}

namespace {

EditResult refuse(std::string& error, EditResult why, std::string message) {
    error = std::move(message);
    return why;
}

// The stored group whose actions an edit changes.
EditResult groupToEdit(std::vector<ActionGroup>& groups, std::string_view name, ActionGroup*& found,
                       std::string& error) {
    if (name == kPrimaryActionGroup)
        return refuse(error, EditResult::kInvalid, "the actions of the built-in action group 'primary' are fixed");
    for (auto& g : groups) {
        if (g.name == name) {
            found = &g;
            return EditResult::kDone;
        }
    }
    return refuse(error, EditResult::kMissing, "unknown action group '" + std::string(name) + "'");
}

}  // namespace

EditResult PolicyStore::addActionGroup(std::string_view name, std::string& error) {
    const std::string text(name);
    if (name == kPrimaryActionGroup)
        return refuse(error, EditResult::kExists,
                      "'primary' is the built-in action group (its actions are the permission letters)");
    if (!validActionGroupName(name))
        return refuse(error, EditResult::kInvalid, "invalid action-group name '" + text + "'");
    if (findActionGroup(name) != nullptr)
        return refuse(error, EditResult::kExists, "duplicate action group '" + text + "'");
    actionGroups.push_back({text, {}});
    return EditResult::kDone;
}

EditResult PolicyStore::removeActionGroup(std::string_view name, std::string& error) {
    if (name == kPrimaryActionGroup)
        return refuse(error, EditResult::kInvalid, "the built-in action group 'primary' cannot be removed");
    const auto before = actionGroups.size();
    std::erase_if(actionGroups, [&](const ActionGroup& g) { return g.name == name; });
    if (actionGroups.size() == before)
        return refuse(error, EditResult::kMissing, "unknown action group '" + std::string(name) + "'");
    for (auto& acl : acls)
        for (auto& entry : acl.entries) entry.permissions = withoutActionGroup(entry.permissions, name);
    return EditResult::kDone;
}

EditResult PolicyStore::addAction(std::string_view group, const Action& action, std::string& error) {
    ActionGroup* target = nullptr;
    if (EditResult why = groupToEdit(actionGroups, group, target, error); why != EditResult::kDone) return why;
    const std::string letter(1, action.letter);
    if (actionBit(action.letter) == 0)
        return refuse(error, EditResult::kInvalid, "invalid action letter '" + letter + "' (a letter or a digit)");
    if (!validActionType(action.type))
        return refuse(error, EditResult::kInvalid, "invalid action type '" + action.type + "' (one word)");
    if (!validActionLabel(action.label))
        return refuse(error, EditResult::kInvalid,
                      "invalid action label '" + action.label + "' (text without control characters)");
    if (target->find(action.letter) != nullptr)
        return refuse(error, EditResult::kExists,
                      "the action group '" + target->name + "' has an action '" + letter + "' already");
    target->actions.push_back(action);
    return EditResult::kDone;
}

EditResult PolicyStore::removeAction(std::string_view group, char letter, std::string& error) {
    ActionGroup* target = nullptr;
    if (EditResult why = groupToEdit(actionGroups, group, target, error); why != EditResult::kDone) return why;
    const auto before = target->actions.size();
    std::erase_if(target->actions, [&](const Action& a) { return a.letter == letter; });
    if (target->actions.size() == before)
        return refuse(error, EditResult::kMissing,
                      "the action group '" + target->name + "' has no action '" + std::string(1, letter) + "'");
    for (auto& acl : acls)
        for (auto& entry : acl.entries) entry.permissions = withoutAction(entry.permissions, group, letter);
    return EditResult::kDone;
}

}  // namespace kvazn
