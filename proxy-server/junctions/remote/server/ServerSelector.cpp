#include "junctions/remote/ServerSelector.h"

#include <vector>

namespace {
constexpr int32_t kRunning = 3;
}

size_t ServerSelector::selectServer(const JctServerScheduleInfo* infos, size_t count) {
    // A junction's few servers fit the frame: no heap call per request.
    constexpr size_t kInFrame = 16;
    size_t inFrame[kInFrame];
    std::vector<size_t> many;
    if (count > kInFrame) many.resize(count);
    size_t* const candidates = count > kInFrame ? many.data() : inFrame;
    size_t found = 0;
    int32_t bestHealth = 0;
    uint32_t lowestActive = 0;
    for (size_t i = 0; i < count; ++i) {
        const JctServerScheduleInfo& info = infos[i];
        if (info.excluded) continue;
        if (info.health > bestHealth || found == 0) {
            if (info.health < bestHealth) continue;
            // Better than everything so far (or the first at health 0).
            candidates[0] = i;
            found = 1;
            bestHealth = info.health;
            lowestActive = info.activeRequests;
        } else if (info.health == bestHealth) {
            if (info.health != kRunning || info.activeRequests == lowestActive) {
                candidates[found++] = i;
            } else if (info.activeRequests < lowestActive) {
                candidates[0] = i;
                found = 1;
                lowestActive = info.activeRequests;
            }
        }
    }
    if (found == 0) return count;
    if (found == 1) return candidates[0];
    const uint32_t turn = counter_.fetch_add(1, std::memory_order_relaxed);
    return candidates[turn % found];
}
