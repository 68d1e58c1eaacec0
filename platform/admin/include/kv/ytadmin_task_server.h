// The server side of the task channel: a Unix stream socket of one server,
// created 0600 (its owner is the server's user, which clients check), and
// a thread that accepts connections and hands each request to a handler.
// A request that breaks a bound or does not parse is refused and its
// connection closed; the server goes on.
//
// The server's entry in the server list of the policy store
// ("servers.conf", edited under the store's lock and replaced by rename)
// tells clients the socket of each server name.
#ifndef KV_YTADMIN_TASK_SERVER_H
#define KV_YTADMIN_TASK_SERVER_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "azn.h"
#include "kv/kv_policy_servers.h"
#include "kv/ytadmin_channel.h"

namespace ytchannel {

using TaskHandler = std::function<Answer(const Request& request)>;

class TaskServer {
public:
    // Opens the socket at the path (an old socket file there is replaced)
    // and starts serving; null with the reason on failure. Requests that
    // name another server than `serverName` are refused.
    static std::unique_ptr<TaskServer> start(const std::string& serverName, const std::string& socketPath,
                                             TaskHandler handler, std::string* why);
    ~TaskServer();
    TaskServer(const TaskServer&) = delete;
    TaskServer& operator=(const TaskServer&) = delete;

    // Stops accepting, waits for the tasks that run, removes the socket.
    void stop();
    const std::string& socketPath() const { return path_; }

    // Seconds a connection may take to send its request (tests shorten it).
    static void setRequestTimeout(int seconds);

private:
    struct State;
    explicit TaskServer(std::unique_ptr<State> state, std::string path);
    std::unique_ptr<State> state_;
    std::string path_;
};

// The handler of a server inside the reverse proxy: logs the user in
// against the policy store (a request without a credential runs nothing)
// and runs the task, or lists the tasks, of the administration service of
// the protected object `pobj` through the authorization runtime.
Answer aznTaskHandler(const std::string& pobj, const Request& request);
// The handler of a server whose administration service has one instance
// per protected object (a branch of its object space each). A task and the
// task list go to every instance in order, with one output list (an
// instance that finds its work done by an earlier one answers as that one
// did); the call's status is the first instance's. An object query goes to
// the instance of the longest object that holds the path (or the first)
// and needs the server-administration permission ("s") on that object.
// The answer carries string values as they are, unsigned numbers as
// "0x..." and object records as "name<TAB>type<TAB>attachable<TAB>
// description" (attachable 1 or 0).
Answer aznTaskHandler(const std::vector<std::string>& pobjs, const Request& request);

// The server list of a policy store (a directory of stanza files, where it
// is "servers.conf", or a directory server): each server's name, local
// socket, kind, host, task port and certificate subject. `store` is the
// store's location as the policy store takes it.
std::string serverListPath(const std::string& storeDirectory);
bool readServerEntries(const std::string& store, std::vector<kvazn::ServerEntry>* servers, std::string* why);
// Enters (or replaces) the server's entry; false with the reason.
bool registerServerEntry(const std::string& store, const kvazn::ServerEntry& entry, std::string* why);
// Enters (or replaces) the server's entry; false with the reason.
bool registerServer(const std::string& storeDirectory, const std::string& name, const std::string& socketPath,
                    std::string* why);
// Removes the entry when it still names this socket.
bool unregisterServer(const std::string& storeDirectory, const std::string& name, const std::string& socketPath,
                      std::string* why);
// Every entry, in file order; a missing list has none.
bool readServerList(const std::string& storeDirectory, std::vector<std::pair<std::string, std::string>>* servers,
                    std::string* why);

}  // namespace ytchannel

#endif
