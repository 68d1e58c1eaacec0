// Socket address with its numeric text.
#include "http/server/KxSockInfo.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstring>

// Copies an IPv4 or IPv6 address into its own storage and renders its numeric text once, at
// construction. The other constructor starts from the empty state set here, so null, too short or
// other-family input leaves length and text empty, and port() then returns 0.
KxSockInfo::KxSockInfo() : addrText_{}, addr_{}, length_(0), textLength_(0), textPrintable_(true) {}

KxSockInfo::KxSockInfo(const sockaddr* address, socklen_t length, bool mapV4) : KxSockInfo() {
    if (address == nullptr || length == 0) return;
    if (address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
        std::memcpy(&addr_, address, sizeof(sockaddr_in));
        length_ = sizeof(sockaddr_in);
    } else if (address->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
        const auto* six = reinterpret_cast<const sockaddr_in6*>(address);
        if (mapV4 && IN6_IS_ADDR_V4MAPPED(&six->sin6_addr)) {
            auto* four = reinterpret_cast<sockaddr_in*>(&addr_);
            four->sin_family = AF_INET;
            four->sin_port = six->sin6_port;
            // A mapped address holds its IPv4 part in the last 4 of its 16 bytes, hence offset 12.
            std::memcpy(&four->sin_addr, six->sin6_addr.s6_addr + 12, 4);
            length_ = sizeof(sockaddr_in);
        } else {
            std::memcpy(&addr_, address, sizeof(sockaddr_in6));
            length_ = sizeof(sockaddr_in6);
        }
    } else {
        return;
    }
    getnameinfo(reinterpret_cast<const sockaddr*>(&addr_), length_, addrText_, sizeof addrText_,
                nullptr, 0, NI_NUMERICHOST);
    textLength_ = static_cast<uint8_t>(strnlen(addrText_, sizeof addrText_ - 1));
    for (std::size_t i = 0; i < textLength_; ++i) {
        const auto c = static_cast<unsigned char>(addrText_[i]);
        // One control byte is enough to clear the flag; empty text stays printable.
        if (c < 0x20 || c == 0x7f) textPrintable_ = false;
    }
}

uint16_t KxSockInfo::port() const {
    // The port is stored in network order: bytes 0x1F 0x90 come back as 8080.
    if (addr_.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&addr_)->sin_port);
    if (addr_.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&addr_)->sin6_port);
    return 0;
}
