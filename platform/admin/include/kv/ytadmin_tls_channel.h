// The task channel between hosts: the same frames as the Unix socket's
// (kv/ytadmin_channel.h), over mutual TLS on a TCP port of each server.
// Both ends present a certificate of their key database (a PKCS#12 file
// with its password in a 0600 stash file) and verify the other's against
// that database's signers alone, so only certificates the deployment's CA
// issued are taken. Beyond the chain, each end checks the other's subject
// against the server list of the policy store: a server runs tasks only
// for a peer whose certificate is one of a listed server, and a client
// talks only to the server whose subject the list names for it. The
// administrator's login still travels inside the channel and is checked
// by the server as over the Unix socket.
#ifndef KV_YTADMIN_TLS_CHANNEL_H
#define KV_YTADMIN_TLS_CHANNEL_H

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "kv/ytadmin_task_server.h"

namespace ytchannel {

// One end's certificate: the key database, its stash file and the label of
// the certificate to present ("" for the database's default).
struct TlsIdentity {
    std::string keyDatabase;
    std::string stashFile;
    std::string label;
    bool configured() const { return !keyDatabase.empty(); }
};

// The subject of the identity's certificate as the server list writes it
// (RFC 2253, "CN=web1,O=Example"); "" with the reason when the database
// cannot be read.
std::string identitySubject(const TlsIdentity& identity, std::string* why);

// What a TLS task listener keeps of connections that have not sent a
// whole request: a connection costs no task thread until its request is
// whole; at most maxGathering wait for theirs (the one silent longest is
// closed for a newcomer), each for handshakeSeconds to finish the TLS
// handshake and requestSeconds from its accept to its whole request.
struct TlsChannelLimits {
    size_t maxRunning = 8;  // tasks at once
    size_t maxGathering = 64;
    int handshakeSeconds = 10;
    int requestSeconds = 30;
};

class TlsTaskServer {
public:
    // Told of every connection refused before a task ran: the peer's
    // address and why (no certificate, a certificate of another CA, an
    // expired one, a subject the server list does not hold, a bad frame,
    // no handshake or no whole request in time; closings for newcomers
    // at most once a minute, with their number).
    using Refusal = std::function<void(const std::string& peer, const std::string& why)>;

    // Listens on address:port (port 0: one the system chooses) for
    // requests to `serverName`; the subjects it takes are those of the
    // server list of `store` at the time of each connection. Null with the
    // reason when the key database or the port cannot be had.
    static std::unique_ptr<TlsTaskServer> start(const std::string& serverName, const std::string& address, int port,
                                                const TlsIdentity& identity, const std::string& store,
                                                TaskHandler handler, Refusal refused, std::string* why,
                                                const TlsChannelLimits& limits = {});
    ~TlsTaskServer();
    TlsTaskServer(const TlsTaskServer&) = delete;
    TlsTaskServer& operator=(const TlsTaskServer&) = delete;

    int port() const;
    // The subject of the certificate this server presents.
    const std::string& subject() const;
    // Stops accepting and waits for the tasks that run.
    void stop();

    struct State;  // the listener's settings, shared with its connections

private:
    explicit TlsTaskServer(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The TLS task channel of a server's configuration file, stanza
// [task-channel]: "address" (to listen on; default every address), "port",
// "host" (the name peers reach it by; default the address), "keyfile" and
// "stash-file" (the key database), "label" (its certificate). Relative
// paths are taken from the file's directory. No stanza, or no port: the
// server takes tasks over its local socket only.
struct TlsChannelSettings {
    std::string address;
    std::string host;
    int port = -1;
    TlsIdentity identity;
    bool configured() const { return port >= 0 && identity.configured(); }
};
bool readTlsChannelSettings(const std::string& configFile, TlsChannelSettings* settings, std::string* why);

// The policy store a server's configuration file selects, as the server
// list is reached by: the file itself when it selects a directory server
// ([aznapi-configuration] policy-store = directory), else `dbFile`.
std::string policyStoreOf(const std::string& configFile, const std::string& dbFile);

// Starts a server's TLS listener from its settings, enters it in the server
// list (its local socket, host, port and certificate subject) and makes its
// certificate the one the process presents to other servers. Null with
// the reason on failure.
std::unique_ptr<TlsTaskServer> startTlsTasks(const TlsChannelSettings& settings, const kvazn::ServerEntry& entry,
                                             const std::string& store, TaskHandler handler,
                                             TlsTaskServer::Refusal refused, std::string* why);

// One request and its answer with the server of the list entry over TLS,
// presenting `identity`. False with the reason when the connection, the
// server's certificate (chain or subject) or the exchange fails.
bool tlsExchange(const kvazn::ServerEntry& server, const TlsIdentity& identity, const std::string& message,
                 int seconds, std::string* reply, std::string* why);

}  // namespace ytchannel

#endif
