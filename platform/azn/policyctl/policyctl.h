// policyctl's pieces: the options of one sub-command, the failure every
// command may end with, and the command groups (edits, listings, the runtime
// commands).
#ifndef KV_AZN_POLICYCTL_H
#define KV_AZN_POLICYCTL_H

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kvazn {
class PolicySource;
}

namespace policyctl {

// Ends a command: the message goes to standard error, the exit status is 2
// (bad input or a store that cannot be used), or 1 for a directory that
// cannot be reached and for a removal of what is not there.
struct Failure {
    std::string message;
    int status = 2;
};
[[noreturn]] void fail(const std::string& message);
[[noreturn]] void failUnreachable(const std::string& message);
// A removal of what is not there (nothing attached, no such entry or
// member): exit status 1, as for other outcomes that changed nothing.
[[noreturn]] void failAbsent(const std::string& message);
// A path as given, made absolute against the working directory.
std::string absolutePath(const std::string& path);

// Where the store and its key are, both absolute (resolved against the
// caller's working directory before anything else, so that a relative path
// means the same wherever the runtime reads it from).
// A store given by a URL of a directory server takes its other settings
// from options (bind DN, password file, CA file), kept as the settings of
// the directory's configuration stanza.
struct Place {
    std::string store;
    std::string keyFile;
    std::vector<std::pair<std::string, std::string>> storeOptions;
    mutable std::shared_ptr<kvazn::PolicySource> source;  // opened on first use
};

// One option of a sub-command: "--name VALUE", or "--name" alone.
struct OptionSpec {
    const char* name;
    bool takesValue;
};

// The words after a sub-command, parsed with getopt_long: options anywhere
// (repeatable ones keep every value), "--" ends them, and a fixed range of
// positional words. Unknown options, a missing value or a wrong number of
// words fail with a message naming the sub-command.
class Words {
public:
    Words(const std::string& command, const std::vector<std::string>& words, std::initializer_list<OptionSpec> options,
          size_t minPositional, size_t maxPositional);
    const std::string& at(size_t i) const { return positional_[i]; }
    size_t count() const { return positional_.size(); }
    bool has(const std::string& name) const;
    std::string one(const std::string& name, const std::string& fallback = "") const;
    std::vector<std::string> all(const std::string& name) const;

private:
    std::vector<std::pair<std::string, std::string>> values_;
    std::vector<std::string> positional_;
};

// Command groups; each returns the exit status or fails.
int createStore(const Place& place, const std::vector<std::string>& words);
int editStore(const Place& place, const std::string& command, const std::string& what,
              const std::vector<std::string>& words);
bool isShowCommand(const std::string& what);
int showStore(const Place& place, const std::string& command, const std::string& what,
              const std::vector<std::string>& words);
int checkCommand(const Place& place, const std::vector<std::string>& words);
int credCommand(const Place& place, const std::string& what, const std::vector<std::string>& words);
int keyCommand(const Place& place, const std::string& what, const std::vector<std::string>& words);
// "account", "password-policy" and "registry": account states, password
// rules and the registry adapter's settings.
bool isAccountCommand(const std::string& command);
int accountCommand(const Place& place, const std::string& command, const std::vector<std::string>& words);
// "server list", "server task" and "server tasklist": tasks on the servers
// of the store's management domain.
int serverCommand(const Place& place, const std::string& what, const std::vector<std::string>& words);
// "store export" and "store import": the whole store copied into a new one.
int storeCommand(const Place& place, const std::string& what, const std::vector<std::string>& words);

// Object types by name (object_types.cpp): the code a TYPE word gives, a
// name (any case) or a number the store keeps, else a failure naming it;
// and a code as "object show" prints it, "4 (directory)" or the bare
// number of a code without a name.
unsigned objectTypeCode(const std::string& word);
std::string objectTypeText(unsigned code);

}  // namespace policyctl

#endif
