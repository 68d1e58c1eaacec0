/* Authentication results and how long the attempts took. */
#ifndef ZKN_STATS_AUTHN_H
#define ZKN_STATS_AUTHN_H

#include "zkn/zkn_stats.h"

class ZKNHighPrecisionTimer;

enum ZKNStatsAuthnResult { zkn_stats_authn_pass = 0, zkn_stats_authn_fail = 1, zkn_stats_authn_pwd_expired = 2 };

class ZKNStatsAuthn : public ZKNStats {
public:
    explicit ZKNStatsAuthn(const char* name);

    /* Each returns at once while the component is off. */
    void _start(ZKNHighPrecisionTimer& timer);
    /* Adds the attempt's time when the timer was started and stops. */
    void _stop(ZKNHighPrecisionTimer& timer);
    /* A value outside the enumeration stops the process. */
    void _result(ZKNStatsAuthnResult result);

    void statsReset() override;
    unsigned statsGet(kv_stats_record_t* records, unsigned* count) override;

private:
    int64_t m_pass = 0;
    int64_t m_fail = 0;
    int64_t m_pwdExpired = 0;
    int64_t m_maxTime = 0;
    int64_t m_totalTime = 0;
};

#endif
