// The local policy store: the registry, ACLs, protected-object policies,
// rules, the object space and what is attached where. Kept as stanza files in
// one directory ("etc/policy/" of an instance):
//   users.conf, groups.conf          the registry
//   actions.conf [action-group <name>]  action = <letter> <type> <label>
//   acls.conf    [acl <name>]        description, user = <name> <perms>,
//                                    group = <name> <perms>, any-other = <perms>,
//                                    unauthenticated = <perms>, attribute = <n>=<v>
//   pops.conf    [pop <name>]        description, qop = none|integrity|privacy,
//                                    auth-level = <n>, tod = <days>:<hhmm>-<hhmm>[:utc|:local],
//                                    warning = yes|no, reauth-window = <seconds>,
//                                    attribute = <n>=<v>, authzn-service = <name>, rule = <name>
//   rules.conf   [rule <name>]       description, require = <container>,
//                                    match = <name>=<value>, reason = <text>
//   objects.conf [objects]           <object> = <type> [<description>]
//                [object-spaces]     <object> = yes (the objects that are object spaces)
//                [acl-attach] [pop-attach]   <object> = <name>
// <perms> is the permission text of permission_text.h; "-" stands for none.
#ifndef KV_AZN_POLICY_STORE_H
#define KV_AZN_POLICY_STORE_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "action_group.h"
#include "kv/kv_stanza_doc.h"
#include "kv/kv_registry.h"
#include "permission_text.h"

namespace kvazn {

// Every permission letter the policies use; an operation is one or more of them.
inline constexpr std::string_view kPermissionLetters = "TcmdbvarxlsBRgW";
// The bit of a letter, 0 for a letter that is not a permission.
uint32_t permissionBit(char letter);
// The bits of a letter string; false when a letter is unknown (bad set).
bool permissionBits(std::string_view letters, uint32_t& bits, char& bad);

// "/" alone or "/"-separated non-empty components: no "//", no trailing "/",
// no control characters, at most 4096 bytes.
bool validObjectName(std::string_view name);

struct AclEntry {
    enum Kind { kUser, kGroup, kAnyOther, kUnauthenticated } kind = kUser;
    std::string name;  // user or group name
    std::string permissions;
    bool operator==(const AclEntry&) const = default;
};

struct Acl {
    std::string name;
    std::string description;
    std::vector<AclEntry> entries;
    std::vector<std::pair<std::string, std::string>> attributes;
    // Read from a source that could not parse it: it grants nothing (so
    // decisions under it fail closed) and is never written back.
    bool refused = false;
    bool operator==(const Acl&) const = default;
};

using TimeOfDay = kvreg::TimeOfDay;

struct Pop {
    std::string name;
    std::string description;
    int qop = -1;  // -1 unset, 0 none, 1 integrity, 2 privacy
    unsigned authLevel = 0;
    std::optional<TimeOfDay> tod;
    bool warning = false;
    long reauthWindow = -1;  // seconds; -1: no reauthentication asked
    std::vector<std::pair<std::string, std::string>> attributes;
    std::vector<std::string> authznServices;
    std::string rule;
    // As Acl::refused: every decision under it is refused.
    bool refused = false;
    bool operator==(const Pop&) const = default;
};

struct Rule {
    std::string name;
    std::string description;
    std::vector<std::string> require;
    std::vector<std::pair<std::string, std::string>> match;
    std::string reason;
    bool operator==(const Rule&) const = default;
};

struct ObjectInfo {
    std::string name;
    unsigned type = 0;
    std::string description;
    bool objectSpace = false;  // the root of an object space, not only an object
    bool operator==(const ObjectInfo&) const = default;
};

// Why an edit of the store was refused; kDone when it was made. kMissing
// names something unknown; kAbsent is a removal of what is not there (an
// object with nothing attached, an ACL without that entry, a user outside
// the group); kInUse is an ACL or POP still attached.
enum class EditResult { kDone, kInvalid, kExists, kMissing, kAbsent, kInUse };

struct PolicyStore {
    kvreg::Registry registry;
    std::vector<ActionGroup> actionGroups;  // the primary group is not among them
    std::vector<Acl> acls;
    std::vector<Pop> pops;
    std::vector<Rule> rules;
    std::vector<ObjectInfo> objects;
    std::map<std::string, std::string> aclAttach;  // object -> ACL name
    std::map<std::string, std::string> popAttach;  // object -> POP name

    // With leftOut, lines of the files that do not read are left out and
    // added there, and the rest loads.
    bool load(const std::string& directory, kvreg::LoadError& error,
              std::vector<kvreg::LeftOutLine>* leftOut = nullptr);

    // One stanza of actions.conf, acls.conf, rules.conf or pops.conf read
    // against what the store holds already (so an ACL entry may name only
    // groups read before it) and added to it. false with the message and
    // the line of the fault; the store is left as it was then.
    bool addActionGroupStanza(const kvreg::Stanza& stanza, std::string& message, unsigned& line);
    bool addAclStanza(const kvreg::Stanza& stanza, std::string& message, unsigned& line);
    bool addRuleStanza(const kvreg::Stanza& stanza, std::string& message, unsigned& line);
    bool addPopStanza(const kvreg::Stanza& stanza, std::string& message, unsigned& line);
    // One entry of objects.conf: an object of [objects] ("<type>
    // [<description>]"), an ACL or POP attached to the object, or the mark
    // of an object space ([object-spaces]).
    enum class ObjectPart { kNone, kObject, kAcl, kPop, kSpace };
    bool addObjectEntry(ObjectPart part, const std::string& object, const std::string& value, std::string& message);
    // The stanzas the files hold for one object.
    static kvreg::Stanza actionGroupStanza(const ActionGroup& group);
    static kvreg::Stanza aclStanza(const Acl& acl);
    static kvreg::Stanza ruleStanza(const Rule& rule);
    static kvreg::Stanza popStanza(const Pop& pop);
    bool save(const std::string& directory, std::string& error) const;

    // The names of the store's files, and the stanzas save writes to one
    // of them: each object's stanza is named as the object ("user alice",
    // "acl web"; "objects", "acl-attach" ... in objects.conf), for either
    // kind of store.
    static const std::vector<std::string>& fileNames();
    std::vector<kvreg::Stanza> fileStanzas(const std::string& file) const;
    // Whether the texts this store writes anew beside `before` (the
    // stanzas of objects that differ or are new) hold no control
    // character; false with a message naming the first one found.
    bool writableTexts(const PolicyStore& before, std::string& error) const;

    const Acl* findAcl(std::string_view name) const;
    const Pop* findPop(std::string_view name) const;
    const Rule* findRule(std::string_view name) const;
    const ObjectInfo* findObject(std::string_view name) const;
    const ActionGroup* findActionGroup(std::string_view name) const;

    // Action groups and their actions. Removing a group or an action takes
    // it out of every ACL entry too, so that the store stays loadable.
    // Anything but kDone leaves the store as it was, with a message.
    EditResult addActionGroup(std::string_view name, std::string& error);
    EditResult removeActionGroup(std::string_view name, std::string& error);
    EditResult addAction(std::string_view group, const Action& action, std::string& error);
    EditResult removeAction(std::string_view group, char letter, std::string& error);

    // The objects an ACL or POP is attached to (aclAttach or popAttach
    // and a name), in the order of their names.
    static std::vector<std::string> attachedTo(const std::map<std::string, std::string>& attach,
                                               std::string_view name);
    // The attachment that governs an object: its own, else its nearest
    // ancestor's; null when none does.
    static const std::pair<const std::string, std::string>* governing(const std::map<std::string, std::string>& attach,
                                                                      std::string_view object);

    // The edits that undo others. Deleting an ACL or POP that is still
    // attached is kInUse (naming the objects) unless detach is set, which
    // detaches it everywhere first. Anything but kDone leaves the store as
    // it was, with a message.
    EditResult removeAcl(std::string_view name, bool detach, std::string& error);
    EditResult detachAcl(std::string_view object, std::string& error);
    // The entry of a user or group (by name), or the any-other or
    // unauthenticated entry (name empty).
    EditResult removeAclEntry(std::string_view acl, AclEntry::Kind kind, std::string_view name, std::string& error);
    EditResult removePop(std::string_view name, bool detach, std::string& error);
    EditResult detachPop(std::string_view object, std::string& error);
    EditResult removeMember(std::string_view group, std::string_view user, std::string& error);

    // A permission text read against this store's action groups.
    bool parsePermissions(std::string_view text, PermissionSet& out, std::string& error) const {
        return kvazn::parsePermissions(text, actionGroups, out, error);
    }
    // Parsers shared by the loader and the command-line tool; false with a
    // message. An entry's permissions must name only this store's groups.
    bool parseAclEntry(std::string_view key, std::string_view value, AclEntry& entry, std::string& error) const;
    static bool parseQop(std::string_view text, int& qop);
    static bool parseTimeOfDay(std::string_view text, TimeOfDay& tod, std::string& error) {
        return kvreg::parseTimeOfDay(text, tod, error);
    }
};

}  // namespace kvazn

#endif
