/*
 * Passes host times and authorization results to the components of the live manager, and asserts
 * in each method that one exists.
 */
#include "zkn/zkn_stats_road_counter.h"

#include "zkn/zkn_assert.h"
#include "zkn/zkn_stats_mgr.h"

bool ZKNStatsRoadCounter::startHostTimer(int hostIndex, ZKNHighPrecisionTimer& timer) {
    ZKN_ASSERT(ZKNStatsMgr::m_statsMgrRef!=NULL);
    ZKNStatsVHost* stats = ZKNStatsMgr::m_statsMgrRef->getVHostStats(hostIndex);
    // False tells the caller that the timer was not started.
    if (stats == nullptr || !stats->isOn()) return false;
    stats->_startTimer(timer);
    return true;
}

void ZKNStatsRoadCounter::stopHostTimer(int hostIndex, ZKNHighPrecisionTimer& timer) {
    ZKN_ASSERT(ZKNStatsMgr::m_statsMgrRef!=NULL);
    ZKNStatsVHost* stats = ZKNStatsMgr::m_statsMgrRef->getVHostStats(hostIndex);
    // Checked again, as the component may have been switched off since the start.
    if (stats != nullptr && stats->isOn()) stats->_stopTimer(timer);
}

void ZKNStatsRoadCounter::authorizationResult(int result) {
    ZKN_ASSERT(ZKNStatsMgr::m_statsMgrRef!=NULL);
    // Any nonzero result becomes denied, so _result() gets only values it accepts.
    if (ZKNStatsMgr::c_statsAuthz.isOn())
        ZKNStatsMgr::c_statsAuthz._result(result == 0 ? zkn_stats_authz_permitted : zkn_stats_authz_denied);
}
