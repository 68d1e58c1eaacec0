// The server list of a policy store: which socket (and which host and TLS
// port) takes the tasks of which server. Kept by the store's source: a
// file of the stanza store, replaced by rename under the store's lock, or
// one directory entry per server.
#include <memory>

#include "kv/ytadmin_task_server.h"
#include "policy_source.h"

namespace ytchannel {

namespace {

std::unique_ptr<kvazn::PolicySource> sourceOf(const std::string& store, std::string* why) {
    return kvazn::openPolicySource(store, *why);
}

}  // namespace

std::string serverListPath(const std::string& storeDirectory) {
    std::string why;
    const auto source = sourceOf(storeDirectory, &why);
    if (source != nullptr && std::string(source->kind()) == "files") return source->where() + "/servers.conf";
    return source != nullptr ? source->where() : storeDirectory;
}

bool readServerList(const std::string& storeDirectory, std::vector<std::pair<std::string, std::string>>* servers,
                    std::string* why) {
    servers->clear();
    std::vector<kvazn::ServerEntry> entries;
    if (!readServerEntries(storeDirectory, &entries, why)) return false;
    for (const auto& e : entries) servers->emplace_back(e.name, e.socket);
    return true;
}

bool readServerEntries(const std::string& store, std::vector<kvazn::ServerEntry>* servers, std::string* why) {
    servers->clear();
    const auto source = sourceOf(store, why);
    return source != nullptr && source->readServers(*servers, *why);
}

bool registerServer(const std::string& storeDirectory, const std::string& name, const std::string& socketPath,
                    std::string* why) {
    kvazn::ServerEntry entry;
    entry.name = name;
    entry.socket = socketPath;
    return registerServerEntry(storeDirectory, entry, why);
}

bool registerServerEntry(const std::string& store, const kvazn::ServerEntry& entry, std::string* why) {
    const auto source = sourceOf(store, why);
    return source != nullptr && source->putServer(entry, *why);
}

bool unregisterServer(const std::string& storeDirectory, const std::string& name, const std::string& socketPath,
                      std::string* why) {
    const auto source = sourceOf(storeDirectory, why);
    return source != nullptr && source->removeServer(name, socketPath, *why);
}

}  // namespace ytchannel
