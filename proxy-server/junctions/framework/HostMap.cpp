// The virtual-host map: a short list searched per request under a read
// lock, rebuilt under the write lock when the virtual-host table changes.
#include "junctions/HostMap.h"

#include <strings.h>

#include <mutex>

#include "junctions/Junction.h"
#include "junctions/jct_status.h"
#include "kv/kv_svc.h"
#include "webcore/webmsg.h"

HostMap* HostMap::map_ = nullptr;

HostMap::HostMap(JunctionTable* table) : table_(table) {
    map_ = this;
    table_->addJunctionTableListener(this);
    rebuildMappings();
}

HostMap::~HostMap() {
    JunctionTable* table;
    {
        std::lock_guard<std::mutex> pointing(tableMutex_);
        table = table_;
    }
    if (table != nullptr) table->removeJunctionTableListener(this);
    if (map_ == this) map_ = nullptr;
}

bool HostMap::mapHost(int webType, const char* host, std::string* label) {
    HostMap* map = map_;
    if (map == nullptr || host == nullptr || map->entryCount_.load(std::memory_order_acquire) == 0) return false;
    std::string key = host;
    if (key.find(':') == std::string::npos) key += webType == 1 ? ":80" : ":443";
    std::shared_lock<std::shared_mutex> hold(map->lock_);
    for (const Entry& entry : map->entries_) {
        if (strcasecmp(entry.key.c_str(), key.c_str()) == 0) {
            *label = entry.label;
            return true;
        }
    }
    return false;
}

void HostMap::junctionTableChanged(JunctionTable* table) {
    followTable(table, &table_, tableMutex_);
    rebuildMappings();
}

void HostMap::rebuildMappings() {
    std::lock_guard<std::mutex> rebuilding(rebuildMutex_);
    JunctionTable* table;
    {
        std::lock_guard<std::mutex> pointing(tableMutex_);
        table = table_;
    }
    std::vector<Entry> fresh;
    std::vector<std::string> labels;
    unsigned long st = table->listJunctions(&labels);
    if (st != 0) {
        KV_SVC_MSG_UTF8(trv_svc_handle, wwa_s_jct, svc_c_sev_error, QNFWA1240E, st);
        std::unique_lock<std::shared_mutex> hold(lock_);
        entries_.clear();
        entryCount_.store(0, std::memory_order_release);
        return;
    }
    for (const std::string& label : labels) {
        Junction* junction = nullptr;
        st = table->getJunctionShared(label.c_str(), &junction);
        if (st != 0) {
            KV_SVC_MSG_UTF8(trv_svc_handle, wwa_s_jct, svc_c_sev_error, QNFWA1240E, st);
            continue;
        }
        fresh.push_back({junction->virtualHostname() + ":" + std::to_string(junction->port()), label});
        table->releaseJunction(junction);
    }
    std::unique_lock<std::shared_mutex> hold(lock_);
    entries_.swap(fresh);
    entryCount_.store(entries_.size(), std::memory_order_release);
}
