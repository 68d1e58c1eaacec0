/* The daemon's one statistics manager: drives the life cycle of the
 * statistics components, whose counting code reaches them through it. */
#ifndef ZKN_STATS_MGR_H
#define ZKN_STATS_MGR_H

#include <string>
#include <vector>

class ZKNStatsThreads;

class ZKNStatsMgr {
public:
    static ZKNStatsMgr* m_statsMgrRef;
    static ZKNStatsThreads c_statsThreads;

    /* Stops the process when a manager exists already. */
    ZKNStatsMgr();
    ZKNStatsMgr(const ZKNStatsMgr&) = delete;
    ZKNStatsMgr& operator=(const ZKNStatsMgr&) = delete;
    virtual ~ZKNStatsMgr();

    /* Reads the "stats" values of [aznapi-configuration] from the
     * configuration file and initializes the components. Each step runs
     * once; later calls return 0. */
    unsigned long initialize(const char* configFile);
    unsigned long finalize();
    unsigned long shutdown();

    /* The "stats" values of the configuration file, in file order. */
    static std::vector<std::string> readStatsValues(const char* configFile);

private:
    bool m_initialized = false;
    bool m_finalized = false;
    bool m_shutdown = false;
};

#endif
