// A named set of SOAP servers in ten priority lists (9 best). Calls go to
// the best priority that still has an available member, round robin over
// that level's available members in configured order; when none is left
// the next lower level serves, and a better member that answers its poll
// again is chosen at once. A cluster also runs recovery: when a server
// answers that it no longer knows the client, the registered callbacks run
// (typically: register again) while calls that wait for recovery hold.
#ifndef DVWSOAP_DVWSOAPCLUSTER_H
#define DVWSOAP_DVWSOAPCLUSTER_H

#include <pthread.h>

#include <atomic>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "dvwsoap/dvw_soap_config.h"
#include "kv/fiber/parker.h"

class DVWSOAPClusterMember;
class DVWSOAPServiceFactory;
class DVWSOAPStats;
class DVWSOAPTrace;

// When a recovery callback runs: 0 while the recovering flag is set (calls
// waiting for recovery stay blocked), 1 after it is cleared (new calls no
// longer wait; those already waiting are released after these callbacks).
enum DVWSOAPClusterRecoveryCallbackExec_t { DVWSOAP_RECOVERY_DURING = 0, DVWSOAP_RECOVERY_AFTER = 1 };

struct DVWSOAPClusterRecoveryCallback {
    void (*function)(void* data);
    void* data;
    DVWSOAPClusterRecoveryCallbackExec_t mode;
};

class DVWSOAPCluster {
public:
    static constexpr int kPriorities = 10;
    // Calls a call queue of the cluster holds at most ("max-queued-calls").
    static constexpr int kDefaultQueueLimit = 10000;

    DVWSOAPCluster() = default;
    DVWSOAPCluster(const DVWSOAPCluster&) = delete;
    DVWSOAPCluster& operator=(const DVWSOAPCluster&) = delete;
    virtual ~DVWSOAPCluster();

    // Called once, after the members are made; a subclass reads its own
    // keys. 0 or a status.
    virtual unsigned long loadClusterData(const char* name, const dvw_soap_config_interface_t* config);

    // Reads "server" (one member per value: a priority digit, a comma and
    // the URL, or the URL alone for priority 9) and the members' settings;
    // 0 or 0x38CF0B25 (or a member's status).
    unsigned long initialize(const char* name, bool pollAlways, const dvw_soap_config_interface_t* config,
                             DVWSOAPServiceFactory* factory, DVWSOAPTrace* trace, DVWSOAPStats* stats);

    // The member for the next call, or null when none is available.
    DVWSOAPClusterMember* getMember();
    bool available();

    // The registration handle, or null when the callback list cannot be
    // locked.
    DVWSOAPClusterRecoveryCallback* registerRecoveryCallback(void (*function)(void*), void* data,
                                                             DVWSOAPClusterRecoveryCallbackExec_t mode);
    // 0, 0x38CFC19C for a handle not registered, 0x38CF0B22 when the
    // cluster is not initialised. A recovery running the callback now has
    // it to the end: the call returns (and the record goes) after that.
    unsigned long deregisterRecoveryCallback(DVWSOAPClusterRecoveryCallback* handle);
    // Runs the callbacks; a second caller arriving meanwhile waits until the
    // first has finished and returns without running them. 0.
    unsigned long recover();
    // Waits while a recovery runs. 0.
    unsigned long recoverWait();

    unsigned long memberAvailable(DVWSOAPClusterMember* member);
    unsigned long memberUnavailable(DVWSOAPClusterMember* member);
    // Runs the factory's ping call bound to the member; its status.
    unsigned long pingMember(DVWSOAPClusterMember* member);
    unsigned long wakePollThreads();
    // Used by the poll threads: false when the member is to stop.
    bool pollThreadSleep(int milliseconds, DVWSOAPClusterMember* member);
    bool syncStart(DVWSOAPClusterMember* member);
    // Sets the member's stop flag and wakes its poll thread.
    void stopMember(DVWSOAPClusterMember* member);

    void shutdown();

    const char* name() const { return name_.c_str(); }
    DVWSOAPServiceFactory* factory() const { return factory_; }
    DVWSOAPTrace* trace() const { return trace_; }
    DVWSOAPStats* statistics() const { return stats_; }
    int queueLimit() const { return queueLimit_; }
    // The members of one priority, in configured order.
    const std::vector<DVWSOAPClusterMember*>& members(int priority) const;

protected:
    struct Cursor {
        int priority = -1;
        size_t position = 0;
    };

    unsigned long parseServers(const std::vector<std::string>& values, const dvw_soap_config_interface_t* config);
    // The caller holds the selection lock for writing and the cursor mutex.
    void selectMember();
    void purgeMembers();
    void destroySync();
    // Both with recoveryMutex_ held by `lock`, which they let go while they
    // wait or run the callbacks.
    void awaitRecovery(std::unique_lock<std::mutex>& lock);
    void runCallbacks(std::unique_lock<std::mutex>& lock, DVWSOAPClusterRecoveryCallbackExec_t mode);
    bool started_ = false;
    bool pollAlways_ = false;
    DVWSOAPServiceFactory* factory_ = nullptr;
    DVWSOAPTrace* trace_ = nullptr;
    DVWSOAPStats* stats_ = nullptr;
    std::string stanza_;
    pthread_mutex_t startMutex_;
    pthread_cond_t startCondition_;
    std::string name_;
    std::vector<DVWSOAPClusterMember*> lists_[kPriorities];
    Cursor cursor_;
    int currentPriority_ = -1;
    pthread_mutex_t cursorMutex_;
    pthread_rwlock_t selectionLock_;
    // The callbacks, the recovering flag and the count of recoveries are
    // kept under recoveryMutex_, which is never held across a callback or a
    // wait: a callback may wait for a server, and a recovery and the calls
    // that wait for it may be coroutines of one serving thread, where a
    // waiter that kept its thread (or a lock the recovery needs) would
    // never let the recovery resume. Waiters park on the condition.
    std::list<DVWSOAPClusterRecoveryCallback*> callbacks_;
    bool recovering_ = false;
    int callbacksRunning_ = 0;  // recoveries that are running callbacks now
    std::mutex recoveryMutex_;
    kv::fiber::Condition recoveryCondition_;
    pthread_mutex_t pollMutex_;
    pthread_cond_t pollCondition_;
    std::atomic<bool> stopping_{false};
    // Counts finished recoveries: waiters wait until it moves on.
    unsigned long recoveries_ = 0;
    int queueLimit_ = kDefaultQueueLimit;
    // Which of the locks above exist.
    unsigned made_ = 0;
};

#endif
