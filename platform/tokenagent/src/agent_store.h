// The agent file on disk: where it is, the checks that it is private to
// its owner, and changes made under a lock with an atomic rename, so that
// the agent's threads, other processes using the same file and kvacectl
// never see or lose half a change.
#ifndef KVACE_AGENT_STORE_H
#define KVACE_AGENT_STORE_H

#include <chrono>
#include <functional>
#include <string>

#include "agent_file.h"

namespace kvace {

// KVACE_AGENT_FILE, else the default path below the installation root.
std::string agentFilePath();

class AgentStore {
public:
    explicit AgentStore(std::string path) : path_(std::move(path)) {}

    const std::string& path() const { return path_; }

    // Reads and parses the file; false with the reason when it is missing,
    // not a regular file, open to group or others, or malformed.
    bool load(AgentFile& out, std::string& error) const;

    // Reads the file under its lock, lets `change` edit it and writes it
    // back when `change` returns true. The lock is waited for until the
    // deadline at most. false with the reason on any failure (nothing is
    // written then).
    bool update(const std::function<bool(AgentFile&)>& change, std::chrono::steady_clock::time_point deadline,
                std::string& error) const;

    // Writes a new file (0600) under the lock, replacing any old one.
    bool create(const AgentFile& file, std::string& error) const;

private:
    bool write(const AgentFile& file, std::string& error) const;

    std::string path_;
};

}  // namespace kvace

#endif
