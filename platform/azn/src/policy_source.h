// Where the policy store lives: the source a snapshot is read from and the
// place an edit is written to. Two kinds exist: the stanza files of one
// directory (the embedded default of a single machine) and a directory
// server (one policy for servers on many machines, replicated by the
// directory itself). Each kind registers itself in the table below; the
// runtime, policyctl and the administration calls only ever see this
// interface, so every command works on either kind.
#ifndef KV_AZN_POLICY_SOURCE_H
#define KV_AZN_POLICY_SOURCE_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kv/kv_policy_servers.h"
#include "kv/kv_stanza_doc.h"
#include "policy_store.h"

namespace kvazn {

// An object of the source that did not parse. The rest of the store loads;
// decisions on the refused object fail closed.
struct RefusedObject {
    std::string where;  // the object's place: a DN, or file and line
    std::string message;
};

// Keeps other edits out while one edit loads, changes and writes the store.
class EditHold {
public:
    virtual ~EditHold() = default;
};

// Watches the source for changes; stopped and joined by its destructor.
class ChangeFollower {
public:
    virtual ~ChangeFollower() = default;
};

class PolicySource {
public:
    virtual ~PolicySource() = default;

    // The kind ("files", "directory") and where the source is, for messages.
    virtual const char* kind() const = 0;
    virtual std::string where() const = 0;

    // Whether a store was made here (policyctl create); a source without
    // one loads as empty. A source that cannot be asked answers true and
    // leaves the reason to load.
    virtual bool exists() = 0;
    // Makes the store with its first contents; fails when one exists.
    virtual bool create(const PolicyStore& initial, std::string& error) = 0;

    // The whole store. The directory kind lists the entries it refused (the
    // rest loads); the stanza files refuse a bad file whole. false with a
    // message when nothing could be read.
    virtual bool load(PolicyStore& store, std::vector<RefusedObject>& refused, std::string& error) = 0;

    // Writes `after`, which the caller made from `before` as load gave it:
    // the stanza files are rewritten, the directory gets one change per
    // object that differs (and its generation is moved on last).
    virtual bool save(const PolicyStore& before, const PolicyStore& after, std::string& error) = 0;

    // Taken by an edit before it loads the store and kept until it saved
    // it; null with a message when the hold cannot be had.
    virtual std::unique_ptr<EditHold> holdForEdit(std::string& error) = 0;

    // Calls `changed` (on a thread of the follower) whenever the store may
    // have changed since the last load; the stanza files are looked at
    // every pollSeconds (0: never), the directory tells of its changes.
    virtual std::unique_ptr<ChangeFollower> follow(long pollSeconds, std::function<void()> changed) = 0;

    // The server list of the management domain.
    virtual bool readServers(std::vector<ServerEntry>& servers, std::string& error) = 0;
    // Enters or replaces the server's entry.
    virtual bool putServer(const ServerEntry& server, std::string& error) = 0;
    // Removes the server's entry while it still names this socket.
    virtual bool removeServer(const std::string& name, const std::string& socket, std::string& error) = 0;

    // Whether the last call failed because no server of the source
    // answered (a directory away), rather than for what it asked.
    virtual bool unreachable() const { return false; }

    // The stanzas of an authorization configuration that select this source
    // (for a program that starts the runtime over it); the first is
    // [aznapi-configuration].
    virtual std::vector<kvreg::Stanza> selection() const = 0;

    // The directory a relative path of the store's settings is read from
    // (a bind password file, the kept snapshot).
    virtual std::string homeDirectory() const = 0;
};

// What a kind is opened from: a location text (a directory path, or
// "ldap://..." / "ldaps://..." URLs), and the configuration file it came
// from, when there is one, for the kind's own settings.
struct SourceRequest {
    std::string location;
    std::string configFile;               // "" when none
    const kvreg::StanzaDoc* config = nullptr;  // that file, read
    // Settings given beside the location (policyctl's options), as
    // configuration keys of the kind's stanza.
    std::vector<std::pair<std::string, std::string>> options;
    // Opened by a server that decides on it: when the directory cannot be
    // reached at start, the snapshot kept on disk may stand in (marked
    // stale). An editor never edits a kept snapshot.
    bool serving = false;
};

struct SourceKind {
    const char* name;
    // Whether the location is one of this kind's.
    bool (*claims)(const SourceRequest& request);
    std::unique_ptr<PolicySource> (*open)(const SourceRequest& request, std::string& error);
};

// Kinds register once, from a static object of their own file.
void registerSourceKind(const SourceKind& kind);

// The source of a location; null with a message when no kind claims it or
// it cannot be opened.
std::unique_ptr<PolicySource> openPolicySource(const SourceRequest& request, std::string& error);
std::unique_ptr<PolicySource> openPolicySource(const std::string& location, std::string& error);

// The value of stanza/key in a configuration read ("" when absent), and
// the directory a file lies in ("." for a bare name): what relative paths
// of a configuration are taken from.
std::string configValue(const kvreg::StanzaDoc& doc, const char* stanza, const char* key);
std::string directoryOf(const std::string& path);

// The store an authorization configuration selects: [aznapi-configuration]
// "policy-store" names the kind ("files", the default, reads "db-file";
// "directory" reads the stanza [policy-directory]). dbFile, when set,
// overrides "db-file". Relative paths are taken from the file's directory.
std::unique_ptr<PolicySource> openConfiguredPolicySource(const std::string& configFile,
                                                         const kvreg::StanzaDoc& config, const std::string& dbFile,
                                                         std::string& error, bool serving = false);
// The same for a configuration file read here.
std::unique_ptr<PolicySource> openConfiguredPolicySource(const std::string& configFile, std::string& error);

}  // namespace kvazn

#endif
