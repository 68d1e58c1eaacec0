// Maps "host:port" to the label of the virtual-host junction that answers
// it; rebuilt from the virtual-host table whenever that table changes.
#ifndef JUNCTIONS_HOSTMAP_H
#define JUNCTIONS_HOSTMAP_H

#include <atomic>
#include <cstddef>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "junctions/JunctionTable.h"

class HostMap : public JunctionTableListener {
  public:
    explicit HostMap(JunctionTable* table);
    ~HostMap() override;
    // webType 1 HTTP, 2 HTTPS; a host without port gets the protocol's.
    static bool mapHost(int webType, const char* host, std::string* label);
    void junctionTableChanged(JunctionTable* table) override;

    static HostMap* map_;

  private:
    struct Entry {
        std::string key;
        std::string label;
    };
    void rebuildMappings();

    // Rebuilds read the table (its mutex) before taking lock_ for the swap
    // only: the table consults the map while holding its mutex, so holding
    // lock_ while waiting for that mutex could deadlock.
    std::mutex rebuildMutex_;
    // Guards table_ only; held for no other call, so (un)registering with a
    // table (its listener mutex) never nests inside a map lock.
    std::mutex tableMutex_;
    JunctionTable* table_;
    std::vector<Entry> entries_;
    // entries_.size(), written under lock_ with them: a server without
    // virtual hosts answers every request's question without the lock.
    std::atomic<std::size_t> entryCount_{0};
    mutable std::shared_mutex lock_;
};

#endif
