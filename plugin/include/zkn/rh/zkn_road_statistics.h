/* What the request road counts: the timing of one request of a virtual host
 * and the results of authorization decisions. The daemon installs the
 * object that counts into its statistics components; until one is
 * installed nothing is counted. */
#ifndef ZKN_RH_ROAD_STATISTICS_H
#define ZKN_RH_ROAD_STATISTICS_H

class ZKNHighPrecisionTimer;

class ZKNRoadStatistics {
public:
    virtual ~ZKNRoadStatistics() = default;

    /* Starts timing a request of the host at that position of the
     * virtual-host list; false when that host's statistics are off (the
     * road then does not stop the timer). */
    virtual bool startHostTimer(int hostIndex, ZKNHighPrecisionTimer& timer) = 0;
    virtual void stopHostTimer(int hostIndex, ZKNHighPrecisionTimer& timer) = 0;
    /* One authorization result: 0 permitted, 1 refused. */
    virtual void authorizationResult(int result) = 0;

    /* The counting object (not owned), or null. Set before requests run. */
    static void install(ZKNRoadStatistics* statistics);
    static ZKNRoadStatistics* installed();
};

#endif
