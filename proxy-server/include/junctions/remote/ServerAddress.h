// The resolved address of one back-end server: family, text form and socket
// address. A server whose host could not be resolved when its junction was
// built stays unresolved and is resolved again by the first request that
// needs it; many workers may reach that point at once, so the first
// resolution is serialised and published whole (a reader never sees a text
// that does not match the socket address, or a length without an address).
#ifndef JUNCTIONS_REMOTE_SERVERADDRESS_H
#define JUNCTIONS_REMOTE_SERVERADDRESS_H

#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

class ServerAddress {
  public:
    // One resolution of host and port: the first IPv4 or IPv6 result.
    // With wantCanonical and a host without ".", *canonicalName receives the
    // resolver's canonical name (left alone otherwise). Failure logs
    // QNFAD0411E with the host and returns 0x38cf04c2.
    static unsigned long getIpAddrStr(const char* host, uint16_t port, int* family,
                                      std::string* addressText, sockaddr_storage* address,
                                      socklen_t* length, bool wantCanonical,
                                      std::string* canonicalName);

    ServerAddress() = default;
    ServerAddress(const ServerAddress&) = delete;
    ServerAddress& operator=(const ServerAddress&) = delete;

    // Resolves once: nothing when already resolved, else looks the name up
    // (no lock held) and keeps the first answer under the guard.
    // *canonicalName as for getIpAddrStr, written only by the resolution
    // whose answer is kept.
    unsigned long load(const char* host, uint16_t port, bool wantCanonical,
                       std::string* canonicalName);

    bool isResolved() const { return resolved_.load(std::memory_order_acquire); }
    // Valid once isResolved() is true; never changed afterwards.
    int family() const { return family_; }
    const std::string& text() const { return text_; }
    const sockaddr* address() const { return reinterpret_cast<const sockaddr*>(&address_); }
    socklen_t length() const { return isResolved() ? length_ : 0; }

  private:
    std::mutex resolving_;
    std::atomic<bool> resolved_{false};
    int family_ = 0;
    std::string text_;
    sockaddr_storage address_{};
    socklen_t length_ = 0;
};

#endif
