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
    std::unique_lock<std::shared_mutex> hold(lock_);
    rebuildMappings();
}

HostMap::~HostMap() {
    if (table_ != nullptr) table_->removeJunctionTableListener(this);
    if (map_ == this) map_ = nullptr;
}

bool HostMap::mapHost(int webType, const char* host, std::string* label) {
    HostMap* map = map_;
    if (map == nullptr || host == nullptr) return false;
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
    std::unique_lock<std::shared_mutex> hold(lock_);
    if (table != table_) {
        if (table_ != nullptr) table_->removeJunctionTableListener(this);
        table_ = table;
        table_->addJunctionTableListener(this);
    }
    rebuildMappings();
}

void HostMap::rebuildMappings() {
    entries_.clear();
    std::vector<std::string> labels;
    unsigned long st = table_->listJunctions(&labels);
    if (st != 0) {
        KV_SVC_MSG_UTF8(trv_svc_handle, wwa_s_jct, svc_c_sev_error, QNFWA1240E, st);
        return;
    }
    for (const std::string& label : labels) {
        Junction* junction = nullptr;
        st = table_->getJunctionShared(label.c_str(), &junction);
        if (st != 0) {
            KV_SVC_MSG_UTF8(trv_svc_handle, wwa_s_jct, svc_c_sev_error, QNFWA1240E, st);
            continue;
        }
        entries_.push_back({junction->virtualHostname() + ":" + std::to_string(junction->port()), label});
        table_->releaseJunction(junction);
    }
}
