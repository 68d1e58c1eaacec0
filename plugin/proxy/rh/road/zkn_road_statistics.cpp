#include "zkn/rh/zkn_road_statistics.h"

#include <atomic>

namespace {
std::atomic<ZKNRoadStatistics*> g_installed{nullptr};
}

void ZKNRoadStatistics::install(ZKNRoadStatistics* statistics) { g_installed.store(statistics); }

ZKNRoadStatistics* ZKNRoadStatistics::installed() { return g_installed.load(std::memory_order_relaxed); }
