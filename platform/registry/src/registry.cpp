/*
 * Keeps users, groups and settings in memory and moves them to and from three stanza files in one
 * directory. Loading goes from file to stanzas to checked records, users before groups because a
 * group's members must name known users. Saving runs the other way through userStanza and
 * groupStanza, and writeFileAtomically replaces the files one by one. The lookups scan the vectors
 * in order and return pointers into them, so such a pointer must not be kept across a call that
 * adds, removes or reloads records. Edits made through the add and remove methods stay in memory
 * until save is called.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <set>

#include "kv/kv_registry.h"
#include "kv/kv_safe_replacement.h"
#include "kv/kv_stanza_doc.h"

namespace kvreg {
namespace {

constexpr std::string_view kUserPrefix = "user ";
constexpr std::string_view kGroupPrefix = "group ";

// The constant false lets a parser fill in the error and leave in one return statement.
bool fail(LoadError& error, const std::string& file, unsigned line, std::string message) {
    error.file = file;
    error.line = line;
    error.message = std::move(message);
    return false;
}

// The words are matched exactly, so "Yes" is refused. On a refusal out keeps its value, and the
// caller reports the error with its own line number.
bool yesNo(const std::string& value, bool& out) {
    if (value == "yes" || value == "true") {
        out = true;
        return true;
    }
    if (value == "no" || value == "false") {
        out = false;
        return true;
    }
    return false;
}

// Adds the key, the line and the refused text to a failure of parseTimestamp, which by itself only
// answers true or false.
bool timeValue(const StanzaEntry& entry, std::time_t& out, const std::string& path, LoadError& error) {
    if (parseTimestamp(entry.value, out)) return true;
    return fail(error, path, entry.line, entry.key + " must be a time YYYY-MM-DDTHH:MM:SSZ, not '" + entry.value + "'");
}

bool pairValue(const StanzaEntry& entry, std::vector<std::pair<std::string, std::string>>& out,
               const std::string& path, LoadError& error) {
    // The first colon splits, so a value may hold further colons: "a:b:c" becomes name "a" and
    // value "b:c". "a:" is accepted with an empty value, while ":b" is refused for having no name.
    size_t colon = entry.value.find(':');
    if (colon == 0 || colon == std::string::npos)
        return fail(error, path, entry.line, "a " + entry.key + " is written name:value");
    out.emplace_back(entry.value.substr(0, colon), entry.value.substr(colon + 1));
    return true;
}

}  // namespace

// Builds one user from its stanza. The users argument holds those already accepted and serves only
// to find a duplicate name; the new user is not added to it. On failure the user argument may be
// partly filled and should be dropped.
bool parseUserStanza(const Stanza& stanza, const std::vector<User>& users, const std::string& path, User& user,
                     LoadError& error) {
    user = User{};
    // rfind with start position 0 can match only at the beginning, so this is a prefix test that
    // does not search the rest of the name.
    if (stanza.name.rfind(kUserPrefix, 0) != 0)
        return fail(error, path, stanza.line, "unexpected stanza [" + stanza.name + "]");
    user.name = stanza.name.substr(kUserPrefix.size());
    if (!validPrincipalName(user.name))
        return fail(error, path, stanza.line, "invalid user name '" + user.name + "'");
    for (const auto& u : users) {
        if (u.name == user.name) return fail(error, path, stanza.line, "duplicate user '" + user.name + "'");
    }
    // A key that sets one field may appear again, and the last one wins. policy, attribute and
    // cert-subject append instead, so their repeated lines add up in file order. An unknown key
    // fails the stanza, so a misspelt restriction is reported and not silently ignored.
    for (const auto& entry : stanza.entries) {
        if (entry.key == "uuid") {
            user.uuid = entry.value;
        } else if (entry.key == "registry-id") {
            user.registryId = entry.value;
        } else if (entry.key == "password") {
            user.passwordHash = entry.value;
        } else if (entry.key == "description") {
            user.description = entry.value;
        } else if (entry.key == "account-valid") {
            if (!yesNo(entry.value, user.accountValid))
                return fail(error, path, entry.line, "account-valid must be yes or no");
        } else if (entry.key == "account-inactivated") {
            if (!yesNo(entry.value, user.inactivated))
                return fail(error, path, entry.line, "account-inactivated must be yes or no");
        } else if (entry.key == "account-expires") {
            if (!timeValue(entry, user.accountExpires, path, error)) return false;
        } else if (entry.key == "password-expires") {
            if (!timeValue(entry, user.passwordExpires, path, error)) return false;
        } else if (entry.key == "password-warning") {
            if (!parseDuration(entry.value, user.passwordWarning))
                return fail(error, path, entry.line, "password-warning must be a duration, not '" + entry.value + "'");
        } else if (entry.key == "tod") {
            // Parsed into a local first, so user.tod is set only from a value that was accepted as
            // a whole. A user without this key keeps an empty tod, which the time check takes as
            // no limit.
            TimeOfDay tod;
            std::string message;
            if (!parseTimeOfDay(entry.value, tod, message)) return fail(error, path, entry.line, message);
            user.tod = tod;
        } else if (entry.key == "policy") {
            if (!pairValue(entry, user.policies, path, error)) return false;
        } else if (entry.key == "attribute") {
            if (!pairValue(entry, user.attributes, path, error)) return false;
        } else if (entry.key == "cert-subject") {
            if (entry.value.empty()) return fail(error, path, entry.line, "an empty cert-subject");
            user.certSubjects.push_back(entry.value);
        } else {
            return fail(error, path, entry.line, "unknown key '" + entry.key + "' for a user");
        }
    }
    // A user read from a file must bring its uuid, while addUser makes one. Loading does not write
    // back, so a uuid made up here would differ from one load to the next.
    if (user.uuid.empty()) return fail(error, path, stanza.line, "user '" + user.name + "' has no uuid");
    // The default is built from the name: user "alice" gets "cn=alice". userStanza writes the id
    // out, so after a save it stands in the file explicitly.
    if (user.registryId.empty()) user.registryId = "cn=" + user.name;
    return true;
}

namespace {

bool loadUsers(const std::string& path, std::vector<User>& users, LoadError& error,
               std::vector<LeftOutLine>* leftOut) {
    StanzaDoc doc;
    std::string message;
    unsigned line = 0;
    if (!readStanzaDoc(path, true, doc, message, line, leftOut)) return fail(error, path, line, message);
    for (const auto& stanza : doc.stanzas) {
        User user;
        // Passing the list as built so far is what finds duplicates: the second of two stanzas
        // with one name meets the first in users and is reported at its own line.
        if (!parseUserStanza(stanza, users, path, user, error)) return false;
        users.push_back(std::move(user));
    }
    return true;
}

}  // namespace

// Builds one group under the same conventions as parseUserStanza. The users list must already be
// complete, since a member is accepted only if it is found there.
bool parseGroupStanza(const Stanza& stanza, const std::vector<User>& users, const std::vector<Group>& groups,
                      const std::string& path, Group& group, LoadError& error) {
    group = Group{};
    if (stanza.name.rfind(kGroupPrefix, 0) != 0)
        return fail(error, path, stanza.line, "unexpected stanza [" + stanza.name + "]");
    group.name = stanza.name.substr(kGroupPrefix.size());
    if (!validPrincipalName(group.name))
        return fail(error, path, stanza.line, "invalid group name '" + group.name + "'");
    for (const auto& g : groups) {
        if (g.name == group.name)
            return fail(error, path, stanza.line, "duplicate group '" + group.name + "'");
    }
    for (const auto& entry : stanza.entries) {
        if (entry.key == "uuid") {
            group.uuid = entry.value;
        } else if (entry.key == "registry-id") {
            group.registryId = entry.value;
        } else if (entry.key == "description") {
            group.description = entry.value;
        } else if (entry.key == "member") {
            // The name must match exactly, including case. A registry id such as "cn=alice" is not
            // accepted as a member.
            bool known = std::any_of(users.begin(), users.end(),
                                     [&](const User& u) { return u.name == entry.value; });
            if (!known) return fail(error, path, entry.line, "unknown member '" + entry.value + "'");
            // Refusing a repeated member keeps the list free of duplicates, which addMember
            // preserves for later edits.
            if (std::find(group.members.begin(), group.members.end(), entry.value) != group.members.end())
                return fail(error, path, entry.line, "member '" + entry.value + "' listed twice");
            group.members.push_back(entry.value);
        } else {
            return fail(error, path, entry.line, "unknown key '" + entry.key + "' for a group");
        }
    }
    if (group.uuid.empty()) return fail(error, path, stanza.line, "group '" + group.name + "' has no uuid");
    if (group.registryId.empty()) group.registryId = "cn=" + group.name;
    return true;
}

namespace {

bool loadGroups(const std::string& path, const std::vector<User>& users, std::vector<Group>& groups,
                LoadError& error, std::vector<LeftOutLine>* leftOut) {
    StanzaDoc doc;
    std::string message;
    unsigned line = 0;
    // A failure to read is passed on with the line the reader gave; if that is still 0,
    // LoadError::text leaves the number out.
    if (!readStanzaDoc(path, true, doc, message, line, leftOut)) return fail(error, path, line, message);
    for (const auto& stanza : doc.stanzas) {
        Group group;
        if (!parseGroupStanza(stanza, users, groups, path, group, error)) return false;
        groups.push_back(std::move(group));
    }
    return true;
}

}  // namespace

// Compares byte by byte, ignoring case and nothing else: "CN=Alice" equals "cn=alice", but "cn=a,
// o=b" and "cn=a,o=b" differ in length and are unequal. The casts to unsigned char are needed
// because tolower is undefined for negative values other than EOF, which a plain char above 0x7f
// can be. The adapter compares attribute names with it as well.
bool sameDistinguishedName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string LoadError::text() const {
    // Line 0: the error is about the file (or directory) as a whole.
    if (line == 0) return file + ": " + message;
    return file + ":" + std::to_string(line) + ": " + message;
}

// A name ends up inside a stanza header such as [user alice], so brackets, '#' and control
// characters, newline among them, are kept out. Refusing '=' has a second use: findUserAnyName
// takes a text with '=' for a distinguished name. Inner spaces and bytes from 0x80 up pass, so
// UTF-8 names work; the limit of 256 counts bytes, not characters.
bool validPrincipalName(std::string_view name) {
    if (name.empty() || name.size() > 256) return false;
    if (name.front() == ' ' || name.back() == ' ') return false;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f || c == '[' || c == ']' || c == '=' || c == '#') return false;
    }
    return true;
}

bool Registry::load(const std::string& directory, LoadError& error, std::vector<LeftOutLine>* leftOut) {
    // The three files are read into locals and moved into the members only after the last one
    // succeeded. A failed load therefore leaves the registry as it was, and groups are never
    // paired with users from another load.
    std::vector<User> users;
    std::vector<Group> groups;
    RegistrySettings settings;
    if (!loadUsers(directory + "/users.conf", users, error, leftOut)) return false;
    if (!loadGroups(directory + "/groups.conf", users, groups, error, leftOut)) return false;
    if (!loadSettings(directory + "/registry.conf", settings, error, leftOut)) return false;
    users_ = std::move(users);
    groups_ = std::move(groups);
    settings_ = std::move(settings);
    return true;
}

// The stanzas for users and groups are built before the first write. The && chain stops at the
// first failure and leaves error describing it; files earlier in the chain have been replaced by
// then, later ones are untouched.
bool Registry::save(const std::string& directory, std::string& error) const {
    std::vector<Stanza> userStanzas;
    for (const auto& user : users_) userStanzas.push_back(userStanza(user));
    std::vector<Stanza> groupStanzas;
    for (const auto& group : groups_) groupStanzas.push_back(groupStanza(group));
    // The users file holds password hashes: owner only.
    return writeFileAtomically(directory + "/users.conf", formatStanzas(userStanzas), 0600, error) &&
           writeFileAtomically(directory + "/groups.conf", formatStanzas(groupStanzas), 0640, error) &&
           writeFileAtomically(directory + "/registry.conf", formatSettings(settings_), 0640, error);
}

// The reverse of parseUserStanza: a field is left out when parsing its absence gives the same
// value back. A new field needs a branch in both functions, or a save loses it or the next load
// refuses the key. The line numbers are 0 because these entries come from no file.
Stanza userStanza(const User& user) {
    {
        Stanza s;
        s.name = std::string(kUserPrefix) + user.name;
        s.entries.push_back({"uuid", user.uuid, 0});
        s.entries.push_back({"registry-id", user.registryId, 0});
        if (!user.passwordHash.empty()) s.entries.push_back({"password", user.passwordHash, 0});
        if (!user.description.empty()) s.entries.push_back({"description", user.description, 0});
        // Written for both values, so the state of the account can be read from the file without
        // knowing the default.
        s.entries.push_back({"account-valid", user.accountValid ? "yes" : "no", 0});
        if (user.inactivated) s.entries.push_back({"account-inactivated", "yes", 0});
        // Time 0 stands for no expiry here and is expressed by leaving the key out; the same holds
        // for password-expires.
        if (user.accountExpires != 0) s.entries.push_back({"account-expires", formatTimestamp(user.accountExpires), 0});
        if (user.passwordExpires != 0)
            s.entries.push_back({"password-expires", formatTimestamp(user.passwordExpires), 0});
        if (user.passwordWarning != 0)
            s.entries.push_back({"password-warning", std::to_string(user.passwordWarning), 0});
        if (user.tod) s.entries.push_back({"tod", user.tod->text, 0});
        // Name and value are joined with the colon pairValue splits at. That reads back correctly
        // as long as the name itself has no colon; the value may have some.
        for (const auto& [name, value] : user.policies) s.entries.push_back({"policy", name + ":" + value, 0});
        for (const auto& [name, value] : user.attributes) s.entries.push_back({"attribute", name + ":" + value, 0});
        for (const auto& subject : user.certSubjects) s.entries.push_back({"cert-subject", subject, 0});
        return s;
    }
}

// The reverse of parseGroupStanza. Members are written in list order, so their order survives a
// save and a load.
Stanza groupStanza(const Group& group) {
    {
        Stanza s;
        s.name = std::string(kGroupPrefix) + group.name;
        s.entries.push_back({"uuid", group.uuid, 0});
        s.entries.push_back({"registry-id", group.registryId, 0});
        if (!group.description.empty()) s.entries.push_back({"description", group.description, 0});
        for (const auto& member : group.members) s.entries.push_back({"member", member, 0});
        return s;
    }
}

// Replaces the whole content as given, without the name, duplicate and member checks that load
// makes. The caller must pass records that already fit together.
void Registry::assign(std::vector<User> users, std::vector<Group> groups, RegistrySettings settings) {
    users_ = std::move(users);
    groups_ = std::move(groups);
    settings_ = std::move(settings);
}

// Names are compared exactly, so "Alice" does not find "alice". An unknown name gives a null
// pointer.
const User* Registry::findUser(std::string_view name) const {
    for (const auto& u : users_)
        if (u.name == name) return &u;
    return nullptr;
}
User* Registry::findUser(std::string_view name) {
    // Casting const away is allowed because this overload runs on a non-const registry, so the
    // user found is not a const object. It keeps the search itself in one place.
    return const_cast<User*>(static_cast<const Registry*>(this)->findUser(name));
}
const Group* Registry::findGroup(std::string_view name) const {
    for (const auto& g : groups_)
        if (g.name == name) return &g;
    return nullptr;
}
Group* Registry::findGroup(std::string_view name) {
    return const_cast<Group*>(static_cast<const Registry*>(this)->findGroup(name));
}
// Ids are compared without regard to case, unlike names. Nothing in the loading code demands that
// ids be unique; with two equal ones, the first user in file order is returned.
const User* Registry::findUserByRegistryId(std::string_view registryId) const {
    for (const auto& u : users_)
        if (sameDistinguishedName(u.registryId, registryId)) return &u;
    return nullptr;
}

const User* Registry::findUserByCertSubject(std::string_view subject) const {
    for (const auto& u : users_)
        for (const auto& s : u.certSubjects)
            if (sameDistinguishedName(s, subject)) return &u;
    return nullptr;
}

// Tries the plain name first, then the registry id, then the certificate subjects, so an id wins
// over an equal subject of another user. A text without '=' stops after the first step, which
// spares an ordinary unknown login name the two longer scans.
const User* Registry::findUserAnyName(std::string_view name) const {
    if (name.empty()) return nullptr;
    if (const User* user = findUser(name)) return user;
    if (name.find('=') == std::string_view::npos) return nullptr;
    if (const User* user = findUserByRegistryId(name)) return user;
    return findUserByCertSubject(name);
}

// Groups come in stored order. An unknown user and a user in no group both give an empty list, so
// the result does not tell whether the user exists.
std::vector<const Group*> Registry::groupsOf(std::string_view user) const {
    std::vector<const Group*> out;
    for (const auto& g : groups_) {
        if (std::find(g.members.begin(), g.members.end(), user) != g.members.end()) out.push_back(&g);
    }
    return out;
}

// Takes the user by value to complete and move it in. The checks come before the first change, so
// a refused user leaves the registry as it was.
bool Registry::addUser(User user, std::string& error) {
    if (!validPrincipalName(user.name)) {
        error = "invalid user name '" + user.name + "'";
        return false;
    }
    if (findUser(user.name) != nullptr) {
        error = "duplicate user '" + user.name + "'";
        return false;
    }
    // An empty uuid or registry id is filled in, because parseUserStanza refuses a user without a
    // uuid when the saved file is read again.
    if (user.uuid.empty()) user.uuid = newUuid();
    if (user.registryId.empty()) user.registryId = "cn=" + user.name;
    users_.push_back(std::move(user));
    return true;
}

bool Registry::removeUser(std::string_view name, std::string& error) {
    auto it = std::find_if(users_.begin(), users_.end(), [&](const User& u) { return u.name == name; });
    if (it == users_.end()) {
        error = "unknown user '" + std::string(name) + "'";
        return false;
    }
    users_.erase(it);
    // The name must leave the groups too: parseGroupStanza refuses an unknown member, so one left
    // behind would make the saved store fail to load.
    for (auto& g : groups_) std::erase(g.members, std::string(name));
    return true;
}

// Follows addUser. Users and groups have separate name spaces, so a group may bear the name of a
// user.
bool Registry::addGroup(Group group, std::string& error) {
    if (!validPrincipalName(group.name)) {
        error = "invalid group name '" + group.name + "'";
        return false;
    }
    if (findGroup(group.name) != nullptr) {
        error = "duplicate group '" + group.name + "'";
        return false;
    }
    if (group.uuid.empty()) group.uuid = newUuid();
    if (group.registryId.empty()) group.registryId = "cn=" + group.name;
    groups_.push_back(std::move(group));
    return true;
}

// Nothing else needs cleaning up, because membership is recorded in the group and not in the user.
bool Registry::removeGroup(std::string_view name, std::string& error) {
    auto it = std::find_if(groups_.begin(), groups_.end(), [&](const Group& g) { return g.name == name; });
    if (it == groups_.end()) {
        error = "unknown group '" + std::string(name) + "'";
        return false;
    }
    groups_.erase(it);
    return true;
}

bool Registry::addMember(std::string_view group, std::string_view user, std::string& error) {
    Group* g = findGroup(group);
    if (g == nullptr) {
        error = "unknown group '" + std::string(group) + "'";
        return false;
    }
    if (findUser(user) == nullptr) {
        error = "unknown user '" + std::string(user) + "'";
        return false;
    }
    // Adding someone who is already a member succeeds without a change. A second copy would be
    // refused as listed twice when the file is next read.
    if (std::find(g->members.begin(), g->members.end(), user) == g->members.end())
        g->members.emplace_back(user);
    return true;
}

// Replaces a file as a whole: the new content is written to a separate file, given its mode and
// owner, and put at the path by commit as the last step. The mode argument counts only when there
// was no file before; an existing 0640 file stays 0640 even if the caller passes 0600. Failures
// come back as errno values and become one message.
bool writeFileAtomically(const std::string& path, const std::string& content, unsigned mode, std::string& error) {
    // The store's directory is the daemon's account's, and root edits it:
    // the new file is made in that directory (reached without following a
    // link the account planted), and the rename replaces a link planted at
    // the name instead of writing through it.
    KvSafeReplacement file;
    // Opened for the owner only, whatever the final mode, so the file does not start out readable
    // to others.
    if (const int e = file.open(path, 0600)) {
        error = "cannot create a file beside " + path + ": " + std::strerror(e);
        return false;
    }
    // An edit keeps the file's owner and mode; a new file takes the owner
    // of its directory. A store the daemon's account owns stays readable to
    // it when root edits it.
    const struct stat* before = file.previous();
    struct stat dir {};
    const bool haveDir = ::fstat(file.directory(), &dir) == 0;
    // 07777 keeps the permission bits and drops the file type that st_mode also carries. From here
    // on e is 0 or the first errno, and the later steps run only while it is 0.
    int e = ::fchmod(file.fd(), before != nullptr ? (before->st_mode & 07777) : mode) == 0 ? 0 : errno;
    // Giving a file to another owner generally takes root's rights. Under another account the step
    // is skipped and the new file belongs to the account that made it.
    if (e == 0 && ::geteuid() == 0) {
        if (before != nullptr) e = ::fchown(file.fd(), before->st_uid, before->st_gid) == 0 ? 0 : errno;
        else if (haveDir) e = ::fchown(file.fd(), dir.st_uid, dir.st_gid) == 0 ? 0 : errno;
    }
    // Commit comes after content, mode and owner, so a failure in one of these steps, such as a
    // full disk, is reported without the new file having been put in place.
    if (e == 0) e = file.write(content);
    if (e == 0) e = file.commit();
    if (e != 0) {
        error = "cannot write " + path + ": " + std::strerror(e);
        return false;
    }
    return true;
}

}  // namespace kvreg
