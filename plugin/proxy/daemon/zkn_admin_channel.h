/* The daemon's end of the administration task channel: a Unix socket of
 * the server (below the state directory, mode 0600), entered in the server
 * list of the policy store while the daemon runs. Every request logs the
 * administrator in against the policy store and runs through the
 * administration service, one instance per protected branch. */
#ifndef ZKN_ADMIN_CHANNEL_H
#define ZKN_ADMIN_CHANNEL_H

#include <memory>
#include <string>
#include <vector>

namespace ytchannel {
class TaskServer;
class TlsTaskServer;
}

class ZKNAdminChannel {
public:
    ZKNAdminChannel();
    ~ZKNAdminChannel();
    ZKNAdminChannel(const ZKNAdminChannel&) = delete;
    ZKNAdminChannel& operator=(const ZKNAdminChannel&) = delete;

    /* The server's name: [aznapi-configuration] "azn-server-name", else
     * "kvsarnikd-" and the host name. */
    static std::string serverName();
    /* <state directory><name>.admin.sock */
    static std::string socketPath(const std::string& name);

    /* Opens the socket (and, with [task-channel] in the configuration
     * file, the TLS port) and enters the server in the list of the store; a
     * failure is logged (the daemon then takes no tasks, or clients do not
     * find it) and start-up goes on. */
    void start(const std::string& store, const std::vector<std::string>& branches, const std::string& configFile);
    /* Takes the entry out of the list, then stops (running tasks end). */
    void stop();

private:
    std::unique_ptr<ytchannel::TaskServer> m_server;
    /* The TLS port for tasks from other hosts, when [task-channel] says so. */
    std::unique_ptr<ytchannel::TlsTaskServer> m_tls;
    std::string m_store;
    std::string m_name;
};

#endif
