// The user registry of the local policy store: users with salted password
// hashes, account and password states, groups with their members, per-user
// named policies and attributes, and the store-wide password rules and
// adapter settings. Kept in three stanza files of the store directory,
// "users.conf", "groups.conf" and "registry.conf".
#ifndef KV_REGISTRY_H
#define KV_REGISTRY_H

#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kv/kv_stanza_doc.h"
#include "kv/kv_time_of_day.h"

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
// The key-derivation rounds this process has spent on passwords so far
// (hashing, checking, and the work spent against nothing): what an answer
// cost, told without a clock.
uint64_t passwordHashRounds();

// A fresh random identifier in the 8-4-4-4-12 hexadecimal form.
std::string newUuid();

struct User {
    std::string name;
    std::string uuid;
    std::string registryId;    // the registry's name of the user (a DN)
    std::string passwordHash;  // empty: password login is not possible
    std::string description;
    bool accountValid = true;  // false: the account is disabled
    bool inactivated = false;  // set aside (for instance for inactivity)
    std::time_t accountExpires = 0;   // 0: never
    std::time_t passwordExpires = 0;  // 0: never
    long passwordWarning = 0;         // seconds before passwordExpires
    std::optional<TimeOfDay> tod;     // login hours; none: any time
    // Named policies answered by the registry entitlement service, in order.
    std::vector<std::pair<std::string, std::string>> policies;
    // Registry attributes (name, value), several values per name allowed.
    std::vector<std::pair<std::string, std::string>> attributes;
    // Certificate subjects that stand for this user.
    std::vector<std::string> certSubjects;
};

// Store-wide rules a new password must meet (0 or true: no rule).
struct PasswordRules {
    unsigned minLength = 0;    // characters
    unsigned minAlpha = 0;     // ASCII letters
    unsigned minOther = 0;     // anything but ASCII letters
    unsigned maxRepeated = 0;  // longest run of one character
    bool spaces = true;        // blanks allowed
    long maxAge = 0;           // seconds a new password lives; 0: forever
};

// A directory that answers the registry library's look-ups (distinguished
// names, user attributes, searches, the vault's connections) instead of
// the store: stanza [ldap] of "registry.conf". Users still log in as users
// of the store (imported with their directory DN).
struct LdapSettings {
    std::vector<std::string> uris;  // ldap:// or ldaps://, tried in order
    std::string bindDn;
    std::string bindPasswordFile;  // 0600; relative to the store directory
    std::string suffix;            // where users are searched
    std::string userAttribute = "uid";
    std::string caFile;  // trust store for ldaps:// and StartTLS
    bool startTls = false;
    int timeout = 30;  // seconds per operation and connection
    int maxConnections = 6;
    bool configured() const { return !uris.empty(); }
};

// The registry adapter's settings: its type ("local", "Stub", ...) and
// whether the adapter (rather than the modules themselves) answers
// registry questions.
struct RegistrySettings {
    std::string type = "local";
    bool adapterEnabled = true;
    // With the adapter enabled, the registry framework's calls go to this
    // adapter library (loaded by path) started with its own configuration
    // file (empty: the adapter's default); without one the store answers.
    std::string adapterLibrary;
    std::string adapterConfig;
    PasswordRules rules;
    LdapSettings ldap;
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
    // empty). false with the first error named by file and line. With
    // leftOut, lines that do not read are left out and added there.
    bool load(const std::string& directory, LoadError& error, std::vector<LeftOutLine>* leftOut = nullptr);
    // Writes both files atomically (temporary file and rename). false with a
    // description of the failure.
    bool save(const std::string& directory, std::string& error) const;

    const User* findUser(std::string_view name) const;
    User* findUser(std::string_view name);
    const Group* findGroup(std::string_view name) const;
    Group* findGroup(std::string_view name);
    // Distinguished names compare without regard to case.
    const User* findUserByRegistryId(std::string_view registryId) const;
    const User* findUserByCertSubject(std::string_view subject) const;
    // By name, else (for a text with "=") by distinguished name, else by a
    // mapped certificate subject.
    const User* findUserAnyName(std::string_view name) const;

    // Group names of a user, in the order the groups are kept.
    std::vector<const Group*> groupsOf(std::string_view user) const;

    // Edits; false with a message when the name is taken or unknown.
    bool addUser(User user, std::string& error);
    bool removeUser(std::string_view name, std::string& error);
    bool addGroup(Group group, std::string& error);
    bool removeGroup(std::string_view name, std::string& error);
    bool addMember(std::string_view group, std::string_view user, std::string& error);

    // Replaces the whole registry (a source that read it object by object).
    void assign(std::vector<User> users, std::vector<Group> groups, RegistrySettings settings);

    const std::vector<User>& users() const { return users_; }
    const std::vector<Group>& groups() const { return groups_; }
    const RegistrySettings& settings() const { return settings_; }
    RegistrySettings& settings() { return settings_; }

private:
    std::vector<User> users_;
    std::vector<Group> groups_;
    RegistrySettings settings_;
};

// Distinguished names are compared without regard to case.
bool sameDistinguishedName(std::string_view a, std::string_view b);

// The settings file "registry.conf": read (a missing file gives the
// defaults) and written back.
bool loadSettings(const std::string& path, RegistrySettings& settings, LoadError& error,
                  std::vector<LeftOutLine>* leftOut = nullptr);
// The same from a document read elsewhere (its path names it in errors).
bool parseSettings(const StanzaDoc& doc, RegistrySettings& settings, LoadError& error);
// A directory's settings from a stanza of the [ldap] form (uri, bind-dn,
// bind-pwd-file, suffix, user-attribute, ca-file, start-tls, timeout,
// max-connections).
bool parseLdapSettings(const Stanza& stanza, LdapSettings& ldap, const std::string& path, LoadError& error);

// One stanza of users.conf ("[user NAME]") or groups.conf ("[group NAME]"),
// read against the users and groups read before it; false with the error
// (path names the source in it).
bool parseUserStanza(const Stanza& stanza, const std::vector<User>& users, const std::string& path, User& user,
                     LoadError& error);
bool parseGroupStanza(const Stanza& stanza, const std::vector<User>& users, const std::vector<Group>& groups,
                      const std::string& path, Group& group, LoadError& error);
// The stanzas the files hold for one user or group.
Stanza userStanza(const User& user);
Stanza groupStanza(const Group& group);
// The stanzas of "registry.conf" for the settings, and their text.
std::vector<Stanza> settingsStanzas(const RegistrySettings& settings);
std::string formatSettings(const RegistrySettings& settings);

// A user or group name: non-empty, at most 256 bytes, no control
// characters, no blanks at either end and none of "[]=#".
bool validPrincipalName(std::string_view name);

// Times are kept as "YYYY-MM-DDTHH:MM:SSZ" (UTC). parseTimestamp also takes
// "YYYY-MM-DD" (midnight UTC) and "@<seconds since the epoch>".
bool parseTimestamp(std::string_view text, std::time_t& out);
std::string formatTimestamp(std::time_t when);
// A duration: digits with an optional unit s, m, h or d (seconds without).
bool parseDuration(std::string_view text, long& seconds);

// Writes a file atomically with the given mode: temporary file in the same
// directory, fsync, rename. false with a description of the failure.
bool writeFileAtomically(const std::string& path, const std::string& content, unsigned mode, std::string& error);

}  // namespace kvreg

#endif
