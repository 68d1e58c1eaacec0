// The TLS side of one back-end server: its TLS state (a toolkit environment
// over the junction key database, the connections' time-out and the session
// offered again for resumption) and the watcher of the server's session
// identifiers. Every server kind that speaks TLS to its back end (directly,
// through a proxy tunnel, or as the TLS half of a mutual server) opens its
// connections here, so the certificate checks are the same for all: the
// chain must lead to a signer of the key database and, when a server DN is
// configured, the subject must be exactly that DN.
#ifndef JUNCTIONS_REMOTE_BACKENDTLS_H
#define JUNCTIONS_REMOTE_BACKENDTLS_H

#include <sys/socket.h>

#include <cstdint>
#include <string>

#include "dvweb/SSLConnectionState.h"
#include "dvweb/SSLIDWatcher.h"

class DuplexByteStream;
class ThirdPartyServer;

class BackendTls {
  public:
    BackendTls() = default;
    BackendTls(const BackendTls&) = delete;
    BackendTls& operator=(const BackendTls&) = delete;

    // After the server is built: its time-out bounds every TLS read and
    // write; host and port name the server in renegotiation warnings.
    void configure(int32_t timeoutSeconds, const std::string& host, uint16_t port);

    // A TLS connection for `server` behind a buffered stream (*stream owned
    // by the caller). With connectedSocket < 0 it connects to the address
    // first (from the server's local address when one is set); otherwise it
    // runs TLS over that already connected socket, which it owns from then
    // on, on failure too. *message (may be null) receives the subject the
    // back end presented when there was one to compare.
    unsigned long open(const ThirdPartyServer& server, const sockaddr* address, socklen_t length,
                       int connectedSocket, DuplexByteStream** stream, std::string* message);

    SSLConnectionState& state() { return state_; }

  private:
    SSLConnectionState state_;
    SSLIDWatcher watcher_;
    // The name the watcher reports: a copy that lives as long as the watcher.
    std::string watchedName_;
};

#endif
