// One server of the management domain as the policy store's server list
// holds it: who takes administration tasks, on which local socket and on
// which host and TLS port, and the subject of the certificate it presents
// (checked by its peers).
#ifndef KV_POLICY_SERVERS_H
#define KV_POLICY_SERVERS_H

#include <string>

namespace kvazn {

struct ServerEntry {
    std::string name;
    std::string kind;    // "vortaned", "kvsarnikd", ...
    std::string socket;  // the Unix socket of local tasks ("" none)
    std::string host;    // "" when tasks reach it only locally
    int taskPort = 0;
    std::string certSubject;
    bool operator==(const ServerEntry&) const = default;
};

}  // namespace kvazn

#endif
