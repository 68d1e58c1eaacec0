#include "junctions/remote/ServerSelector.h"

#include <vector>

namespace {
constexpr int32_t kRunning = 3;
}

size_t ServerSelector::selectServer(const JctServerScheduleInfo* infos, size_t count) {
    std::vector<size_t> candidates;
    candidates.reserve(count);
    int32_t bestHealth = 0;
    uint32_t lowestActive = 0;
    for (size_t i = 0; i < count; ++i) {
        const JctServerScheduleInfo& info = infos[i];
        if (info.excluded) continue;
        if (info.health > bestHealth || candidates.empty()) {
            if (info.health < bestHealth) continue;
            // Better than everything so far (or the first at health 0).
            candidates.assign(1, i);
            bestHealth = info.health;
            lowestActive = info.activeRequests;
        } else if (info.health == bestHealth) {
            if (info.health != kRunning || info.activeRequests == lowestActive) {
                candidates.push_back(i);
            } else if (info.activeRequests < lowestActive) {
                candidates.assign(1, i);
                lowestActive = info.activeRequests;
            }
        }
    }
    if (candidates.empty()) return count;
    if (candidates.size() == 1) return candidates.front();
    const uint32_t turn = counter_.fetch_add(1, std::memory_order_relaxed);
    return candidates[turn % candidates.size()];
}
