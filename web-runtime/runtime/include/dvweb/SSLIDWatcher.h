// Watches one back-end server's TLS session identifiers: a new identifier
// on a connection means a full handshake instead of a resumed session. When
// the changes reach the configured rate, a warning names the server (at
// most once a minute).
#ifndef DVWEB_SSLIDWATCHER_H
#define DVWEB_SSLIDWATCHER_H

#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>

struct tlk_object_s;

class SSLIDWatcher {
  public:
    // Changes per minute that trigger the warning; 0 switches watching off.
    static int32_t maxRenegCountPerMin_;
    static void setMaxRenegCountPerMin(int32_t count) { maxRenegCountPerMin_ = count; }

    SSLIDWatcher() = default;
    SSLIDWatcher(const SSLIDWatcher&) = delete;
    SSLIDWatcher& operator=(const SSLIDWatcher&) = delete;

    // The server's name (not owned: it must outlive the watcher) and port.
    void setServer(const char* name, uint16_t port) {
        serverName_ = name;
        port_ = port;
    }

    // Reads the secure socket's session identifier and counts it; the
    // toolkit's code when it cannot be read.
    unsigned long checkReneg(tlk_object_s* secureSocket);
    // The counting itself, at time `now`.
    void noteSessionId(const std::string& id, time_t now);

  private:
    const char* serverName_ = nullptr;
    uint16_t port_ = 0;
    std::mutex mutex_;
    std::string savedId_;
    int32_t savedLength_ = -1;
    uint32_t count_ = 0;
    time_t windowStart_ = 0;
    time_t quietUntil_ = 0;
};

#endif
