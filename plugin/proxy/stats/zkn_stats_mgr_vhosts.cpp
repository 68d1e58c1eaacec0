// The statistics manager over the daemon's virtual-host list.
#include <string>
#include <vector>

#include "vhost/zkn_virtual_host_list.h"
#include "zkn/zkn_stats_mgr.h"

// A null list gives no host entries, but the global components still start.
unsigned long ZKNStatsMgr::initialize(ZKNConfigMgr& config, ZKNVirtualHostList* vhosts) {
    std::vector<Host> hosts;
    if (vhosts != nullptr) {
        for (auto it = vhosts->begin(); it.valid(); it.next()) {
            ZKNStringRef name;
            it.element()->getName(&name);
            // Unprotected hosts go in too, so indexes match the list. std::string needs a non-null
            // pointer, hence the empty literal for a name without data.
            hosts.push_back({it.element()->unprotected(),
                             std::string(name.getData() != nullptr ? name.getData() : "",
                                         static_cast<size_t>(name.getLen()))});
        }
    }
    return initialize(config, hosts);
}
