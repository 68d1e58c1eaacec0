/* Base of the daemon's statistics components: registration with the
 * statistics service under a trace component of the same name, the on/off
 * switch, and the "stats" settings that switch a component on at start. */
#ifndef ZKN_STATS_H
#define ZKN_STATS_H

#include <pthread.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "kv/kv_stats.h"

class ZKNConfigMgr;
class ZKNHighPrecisionTimer;

class ZKNStats {
public:
    ZKNStats();
    ZKNStats(const ZKNStats&) = delete;
    ZKNStats& operator=(const ZKNStats&) = delete;
    virtual ~ZKNStats();

    /* Registers, then reads [aznapi-configuration] "stats" (and "logcfg",
     * which serves the statistics service) through the manager: the first
     * value that names this component (its name, then the end or white
     * space) switches it on at finalize. */
    virtual unsigned long initialize(ZKNConfigMgr& config);
    /* The same with the "stats" values already read. */
    unsigned long initialize(const std::vector<std::string>& statsValues);
    /* The "stats" values of the configuration, in file order; 0 or the
     * schema's status. */
    static unsigned long readStatsValues(ZKNConfigMgr& config, std::vector<std::string>* values);
    virtual unsigned long finalize();
    virtual unsigned long shutdown();
    virtual unsigned long registerComponent();
    virtual unsigned long unregisterComponent();
    virtual void statsOn() { m_on = true; }
    virtual void statsOff() { m_on = false; }
    virtual void statsReset() = 0;
    virtual void statsFreeString(char* text);
    virtual unsigned statsGet(kv_stats_record_t* records, unsigned* count) = 0;

    bool isOn() const { return m_on; }
    bool isRegistered() const { return m_registered; }
    bool isEnabledAtStart() const { return m_enabledAtStart; }
    const std::string& getName() const { return m_name; }
    /* Whether a "stats" value names the component. */
    static bool valueNames(const std::string& value, const std::string& name);

protected:
    void takeStatsValues(const std::vector<std::string>& values);
    /* One number record, labelled by its catalog message. */
    static void numberRecord(kv_stats_record_t* record, unsigned long label, int64_t value);
    /* One text record; the text is a heap copy the service hands back
     * through statsFreeString. */
    static void textRecord(kv_stats_record_t* record, unsigned long label, const char* text);
    /* Timing of one operation: starts the caller's timer while on; when it
     * stops (it was started while on), adds the elapsed milliseconds to the
     * total, raises the maximum and counts one more when count is given. */
    void startTiming(ZKNHighPrecisionTimer& timer);
    void stopTiming(ZKNHighPrecisionTimer& timer, int64_t& total, int64_t& maximum, int64_t* count);
    /* Stops a timer started while on: its elapsed milliseconds, or false
     * (off, or the timer gives no reading). */
    bool timingStopped(ZKNHighPrecisionTimer& timer, int64_t* elapsed);
    /* A text record of a duration in milliseconds ("[h:][mm:]ss.mmm"). */
    static void timeRecord(kv_stats_record_t* record, unsigned long label, int64_t milliseconds);

    bool m_on;
    bool m_fixed;
    std::string m_name;
    int m_recordCount;
    pthread_rwlock_t m_lock;
    bool m_enabledAtStart;
    kv_trace_component_public* m_statsHandle;
    bool m_registered;

private:
    static void* statisticsOn(void* context);
    static void* statisticsOff(void* context);
    static void statisticsReset(void* context);
    static void statisticsGet(void* context, kv_stats_record_t* records, int* count);
    static void statisticsFreeString(void* context, char* text);
};

#endif
