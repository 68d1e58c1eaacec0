// The user registry of the local policy store: users with salted password
// hashes, groups with their members, and per-user named policies. Kept in two
// stanza files of the store directory, "users.conf" and "groups.conf".
#ifndef KV_REGISTRY_H
#define KV_REGISTRY_H

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kvreg {

// "pbkdf2-sha256$<iterations>$<salt base64>$<hash base64>" over a fresh
// random salt. Throws std::runtime_error when the password is empty.
std::string hashPassword(std::string_view password);
// Constant-time check of a password against a stored hash; an empty
// password or a malformed hash never verifies.
bool verifyPassword(std::string_view password, std::string_view stored);
// Spends the work of verifying a password against a hash made now, and
// fails: the answer for a user without a usable hash then takes as long as
// for a wrong password, so its timing does not tell which users exist.
bool verifyPasswordAgainstNothing(std::string_view password);

// A fresh random identifier in the 8-4-4-4-12 hexadecimal form.
std::string newUuid();

struct User {
    std::string name;
    std::string uuid;
    std::string registryId;    // the registry's name of the user (a DN)
    std::string passwordHash;  // empty: password login is not possible
    std::string description;
    bool accountValid = true;
    // Named policies answered by the registry entitlement service, in order.
    std::vector<std::pair<std::string, std::string>> policies;
};

struct Group {
    std::string name;
    std::string uuid;
    std::string registryId;
    std::string description;
    std::vector<std::string> members;  // user names, in order added
};

// Where a load failed: the file, the line and what was wrong.
struct LoadError {
    std::string file;
    unsigned line = 0;
    std::string message;
    std::string text() const;
};

class Registry {
public:
    // Reads users.conf and groups.conf of the directory (missing files are
    // empty). false with the first error named by file and line.
    bool load(const std::string& directory, LoadError& error);
    // Writes both files atomically (temporary file and rename). false with a
    // description of the failure.
    bool save(const std::string& directory, std::string& error) const;

    const User* findUser(std::string_view name) const;
    User* findUser(std::string_view name);
    const Group* findGroup(std::string_view name) const;
    Group* findGroup(std::string_view name);
    const User* findUserByRegistryId(std::string_view registryId) const;

    // Group names of a user, in the order the groups are kept.
    std::vector<const Group*> groupsOf(std::string_view user) const;

    // Edits; false with a message when the name is taken or unknown.
    bool addUser(User user, std::string& error);
    bool removeUser(std::string_view name, std::string& error);
    bool addGroup(Group group, std::string& error);
    bool removeGroup(std::string_view name, std::string& error);
    bool addMember(std::string_view group, std::string_view user, std::string& error);

    const std::vector<User>& users() const { return users_; }
    const std::vector<Group>& groups() const { return groups_; }

private:
    std::vector<User> users_;
    std::vector<Group> groups_;
};

// A user or group name: non-empty, at most 256 bytes, no control
// characters, no blanks at either end and none of "[]=#".
bool validPrincipalName(std::string_view name);

// Writes a file atomically with the given mode: temporary file in the same
// directory, fsync, rename. false with a description of the failure.
bool writeFileAtomically(const std::string& path, const std::string& content, unsigned mode, std::string& error);

}  // namespace kvreg

#endif
