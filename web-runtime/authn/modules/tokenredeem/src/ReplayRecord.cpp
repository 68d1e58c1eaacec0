#include "ReplayRecord.h"

bool ReplayRecord::firstUse(const Identity& id, std::time_t created, std::time_t now, std::time_t until) {
    if (created <= began_) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    while (!byExpiry_.empty() && byExpiry_.begin()->first < now) {
        auto found = seen_.find(byExpiry_.begin()->second);
        if (found != seen_.end() && found->second == byExpiry_.begin()->first) seen_.erase(found);
        byExpiry_.erase(byExpiry_.begin());
    }
    if (!seen_.emplace(id, until).second) return false;
    byExpiry_.emplace(until, id);
    return true;
}
