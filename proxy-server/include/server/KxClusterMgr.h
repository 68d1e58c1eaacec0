// The cluster manager: in a cluster one server, the master, holds the
// configuration file and the junction database that the others, the
// members, copy. On a member it brings the configuration in step with the
// master at start-up and when the master orders a restart, and tells the
// master when it is in step; on the master it computes the configuration
// version, runs a cluster restart (every member, one after the other or
// all at once, then the master itself) on a thread of its own and records
// the members' notifications.
//
// Servers talk only through administration tasks (the texts below), which
// a transport carries: the administration API's server tasks and the local
// task entry in the daemon, a fake in the tests.
//
//   "cluster last-modified"            member -> master: the master's version ("0x..." first line)
//   "cluster notify <member>"          member -> master: the member is in step
//   "server restart <master> <version>" master -> member: copy the master and restart
//   "server sync <master>"             member -> itself
//   "server restart"                   member or master -> itself
#ifndef KX_SERVER_KXCLUSTERMGR_H
#define KX_SERVER_KXCLUSTERMGR_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hashTable.h"
#include "zfc/ZCondition.h"
#include "zfc/ZThread.h"
#include "zfc/ZUTF8String.h"

// An administrator's context in the management domain.
class KxAdminSession {
public:
    virtual ~KxAdminSession() = default;
    // 0 and the names of the domain's servers, or a status.
    virtual unsigned long serverList(std::vector<std::string>* names) = 0;
    // Runs the task on the server: true when it ran with status 0; the
    // answer's lines come back either way; why says what failed.
    virtual bool performTask(const std::string& server, const std::string& task, std::vector<std::string>* lines,
                             std::string* why) = 0;
};

class KxClusterTransport {
public:
    virtual ~KxClusterTransport() = default;
    // The protected value "bind-pwd" of the stanza: true with exactly one
    // value; messages gets what the administration API said.
    virtual bool adminPassword(const std::string& configFile, const std::string& stanza, std::string* password,
                               std::vector<std::string>* messages) = 0;
    // Null and why when the administrator cannot log in.
    virtual std::unique_ptr<KxAdminSession> openSession(const std::string& user, const std::string& password,
                                                        const std::string& domain, std::string* why) = 0;
    // Runs the task on this server as the user: 0 when it ran with status 0,
    // else a status (0x389831b6 when the user has no credential or the task
    // entry failed, the task's own status otherwise); results gets the
    // task's answer text.
    virtual unsigned long localTask(const std::string& user, const std::string& task, std::string* results) = 0;
};

// The transport of the daemon: the administration API and the local task
// entry. The store is the policy store whose server list names the domain.
std::unique_ptr<KxClusterTransport> kx_cluster_daemon_transport(const std::string& storeDirectory);

class KxClusterMgr : public ZThread_7_0_0 {
public:
    // The configuration file (default: the daemon's) and the transport
    // (default: the daemon's).
    explicit KxClusterMgr(std::string configFile = "", std::unique_ptr<KxClusterTransport> transport = nullptr);
    ~KxClusterMgr() override;

    unsigned long initialize();
    unsigned long shutdown();
    unsigned long restartCluster(bool ripple);
    bool restartInProgress();
    unsigned long handleNotify(const char* server);
    unsigned long getMasterVersion(uint64_t* version) const;
    unsigned long synchroniseWithMaster(uint64_t version, bool restart);
    unsigned long storeConfigVersion(uint64_t version);

    // What the administration commands read.
    bool initialised() const { return initialised_; }
    bool configured() const { return configured_; }
    bool isMaster() const { return isMaster_; }
    const char* masterName() const { return masterName_.empty() ? nullptr : masterName_.c_str(); }
    uint64_t configVersion() const { return configVersion_; }
    uint16_t maxWaitTime() const { return maxWaitTime_; }

    // The cluster manager of the process (the server manager's), or null.
    static KxClusterMgr* processManager();
    static void setProcessManager(KxClusterMgr* manager);

protected:
    void run() override;

private:
    unsigned long loadAdminConfiguration();
    std::unique_ptr<KxAdminSession> createAdminContext(unsigned long* status);
    unsigned long executeLocal(const std::string& command, std::string* results = nullptr);
    unsigned long executeRemote(KxAdminSession& session, const std::string& server, const std::string& command,
                                std::vector<std::string>* lines);
    void runRestart();

    std::string configFile_;
    std::unique_ptr<KxClusterTransport> transport_;
    bool ripple_ = false;
    std::atomic<bool> initialised_{false};
    bool configured_ = false;
    bool isMaster_ = false;
    std::string masterName_;
    uint16_t maxWaitTime_ = 30;
    uint64_t configVersion_ = 0;
    std::string serverName_;
    std::string adminUser_;
    std::string adminPassword_;
    std::string domain_;
    bool restarting_ = false;
    bool shutdownRequested_ = false;
    ZCondition_7_0_0 condition_;
    hashTable<ZUTF8String_7_0_0, bool> notified_;
};

#endif
