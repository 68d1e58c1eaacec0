/* The supervisor of the process manager program: turns the process into a
 * daemon, starts children with their output in a log file, restarts a child
 * that ends (slowing down when one keeps dying) and stops on SIGTERM
 * (children keep running) or SIGINT (children are sent SIGTERM). One per
 * process. */
#ifndef ZKN_PROCESS_MGR_H
#define ZKN_PROCESS_MGR_H

#include <signal.h>
#include <stdint.h>
#include <sys/types.h>

class ZKNProcessMgr {
public:
    enum { zkn_child_restart = 1, zkn_child_verbose = 2 };

    /* The waits of the monitor, in milliseconds; tests shorten them. */
    struct Timing {
        int pollMillis = 2000;        // between looks for an ended child
        int slowStepMillis = 5000;    // one step of a slowed restart
        int slowSteps = 12;           // steps of a slowed restart (60 s)
        int64_t resetAfterMillis = 20000;  // a child that ran this long resets the counter
    };

    ZKNProcessMgr();
    ZKNProcessMgr(const ZKNProcessMgr&) = delete;
    ZKNProcessMgr& operator=(const ZKNProcessMgr&) = delete;
    virtual ~ZKNProcessMgr();

    /* Stops monitoring (signal-safe); true when it was monitoring. A stop
     * asked for before monitoring began is kept: monitorChildren then
     * returns at once. */
    bool shutdown(bool stopChildren);
    /* 0 or 0x35f021c0. With parent given the parent returns (parent true)
     * instead of ending. The daemon's file-creation mask is 027. */
    unsigned long daemonize(const char* logFile, bool* parent);
    unsigned long runChild(const char* program, char* const* argv, const char* logFile, int32_t flags);
    /* Until SIGTERM, SIGINT or shutdown; 0. */
    unsigned long monitorChildren();
    unsigned long setUserID(const char* user, const char* group);
    unsigned long redirectStreams(const char* logFile);

    void setTimingForTest(const Timing& timing) { m_timing = timing; }
    /* Ends seen since the counter was last reset. */
    int restartCounter() const { return m_restartCounter; }

private:
    struct zkn_child_data;
    static void onSignal(int signal);
    unsigned long startChildProcess(zkn_child_data* child);
    void waitMillis(int millis);

    zkn_child_data* m_children = nullptr;
    volatile sig_atomic_t m_monitoring = 0;
    volatile sig_atomic_t m_stopChildren = 0;
    volatile sig_atomic_t m_stopRequested = 0;
    int m_restartCounter = 0;
    Timing m_timing;
};

#endif
