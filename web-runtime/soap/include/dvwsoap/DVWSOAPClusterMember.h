// One server of a cluster: its URL and priority (0-9, 9 best), its settings
// (read from the factory's stanza qualified by the cluster name), its pool
// of handles with the TLS environment of a secure ("https:") member, whether
// it is available, and its poll thread, which pings it every minute (also
// while it is available, with poll-always) and brings it back or takes it
// out of the selection as the pings say.
#ifndef DVWSOAP_DVWSOAPCLUSTERMEMBER_H
#define DVWSOAP_DVWSOAPCLUSTERMEMBER_H

#include <pthread.h>

#include <atomic>
#include <string>
#include <vector>

#include "dvwsoap/DVWSOAPHandleMgr.h"
#include "dvwsoap/dvw_soap_config.h"

class DVWSOAPCluster;
class DVWSOAPTrace;

class DVWSOAPClusterMember {
public:
    DVWSOAPClusterMember() = default;
    DVWSOAPClusterMember(const DVWSOAPClusterMember&) = delete;
    DVWSOAPClusterMember& operator=(const DVWSOAPClusterMember&) = delete;
    virtual ~DVWSOAPClusterMember();

    // Reads the member's settings, makes its pool and starts its poll thread
    // (held until the cluster is started); 0 or a status (0x38CF0B25 for
    // configuration, 0x38CF0B22 for toolkit and thread failures).
    unsigned long initialize(DVWSOAPTrace* trace, const char* url, int priority, bool secure, bool pollAlways,
                             DVWSOAPCluster* cluster, const char* clusterName,
                             const dvw_soap_config_interface_t* config);
    // The member mutex; 0x38CF0B22 (and QNFYT0456E or QNFYT0457E) on failure.
    unsigned long lock();
    unsigned long unlock();
    // A call failed twice on this member: it becomes unavailable.
    void failureNotify();
    // Stops and joins the poll thread, then closes the pool.
    void shutdown();

    const char* url() const { return url_.c_str(); }
    int priority() const { return priority_; }
    bool secure() const { return secure_; }
    bool isAvailable();
    const char* stanzaName() const { return stanza_.c_str(); }
    int handlePoolSize() const { return poolSize_; }
    int timeout() const { return timeout_; }
    int handleIdleTimeout() const { return idleTimeout_; }
    DVWSOAPHandleMgr* handlePool() { return &pool_; }
    DVWSOAPCluster* cluster() const { return cluster_; }

private:
    friend class DVWSOAPCluster;

    static void* pollEntry(void* self);
    void poll();
    unsigned long readSettings(const dvw_soap_config_interface_t* config, const char* clusterName);

    bool started_ = false;
    std::string stanza_;
    std::string url_;
    int priority_ = 9;
    bool pollAlways_ = false;
    bool secure_ = false;
    int poolSize_ = 0;
    int timeout_ = 0;
    int idleTimeout_ = 0;
    std::string user_;
    std::string password_;
    int available_ = 1;
    pthread_mutex_t mutex_;
    bool mutexMade_ = false;
    pthread_t pollThread_{};
    bool threadRunning_ = false;
    // The poll thread ends at it (set before its waits are woken).
    std::atomic<bool> stop_{false};
    DVWSOAPCluster* cluster_ = nullptr;
    DVWSOAPHandleMgr pool_;
    DVWSOAPTrace* trace_ = nullptr;

    // What the member read, for its pool.
    std::string keyFile_, stashFile_, label_;
    bool fips_ = false;
    std::vector<std::string> validDNs_;
};

#endif
