// Maps "host:port" to the label of the virtual-host junction that answers
// it; rebuilt from the virtual-host table whenever that table changes.
#ifndef JUNCTIONS_HOSTMAP_H
#define JUNCTIONS_HOSTMAP_H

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

    JunctionTable* table_;
    std::vector<Entry> entries_;
    mutable std::shared_mutex lock_;
};

#endif
