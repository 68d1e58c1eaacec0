/* What the request road counts, into the statistics manager's components:
 * the timing of each request of a protected host, and the authorization
 * results. The daemon installs one while its statistics manager lives. */
#ifndef ZKN_STATS_ROAD_COUNTER_H
#define ZKN_STATS_ROAD_COUNTER_H

#include "zkn/rh/zkn_road_statistics.h"

class ZKNStatsRoadCounter : public ZKNRoadStatistics {
public:
    bool startHostTimer(int hostIndex, ZKNHighPrecisionTimer& timer) override;
    void stopHostTimer(int hostIndex, ZKNHighPrecisionTimer& timer) override;
    void authorizationResult(int result) override;
};

#endif
