// A socket address with its numeric text.
#ifndef KX_HTTP_SERVER_KXSOCKINFO_H
#define KX_HTTP_SERVER_KXSOCKINFO_H

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

class KxSockInfo {
public:
    static constexpr int kAddrTextSize = 46;

    KxSockInfo();
    // A null address or zero length stores nothing. With mapV4, an
    // IPv4-mapped IPv6 address is stored as the IPv4 address it carries.
    KxSockInfo(const sockaddr* address, socklen_t length, bool mapV4);

    const char* addrText() const { return addrText_; }
    // Its length, and whether it holds only printable bytes (none below
    // 0x20 nor 0x7f: an IPv6 scope may name an interface), found once so
    // that a request's log line copies it as it stands.
    std::size_t addrTextLength() const { return textLength_; }
    bool addrTextPrintable() const { return textPrintable_; }
    const sockaddr* addr() const { return reinterpret_cast<const sockaddr*>(&addr_); }
    socklen_t addrLength() const { return length_; }
    int family() const { return addr_.ss_family; }
    bool isIPv6() const { return addr_.ss_family == AF_INET6; }
    // Port in host order; 0 when nothing is stored.
    uint16_t port() const;

private:
    char addrText_[kAddrTextSize];
    sockaddr_storage addr_;
    socklen_t length_;
    uint8_t textLength_;
    bool textPrintable_;
};

#endif
