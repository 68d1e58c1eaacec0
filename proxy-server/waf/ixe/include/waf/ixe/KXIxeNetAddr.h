// The address of a victim or an intruder: family, address bytes and port.
// Two addresses are the same when family and address bytes are; the port
// never takes part, so an address with a port finds the entry of the bare
// address.
#ifndef WAF_IXE_KXIXENETADDR_H
#define WAF_IXE_KXIXENETADDR_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "waf/ixe/ixe_engine.h"

class KXIxeNetAddr {
public:
    // IPv4, no bytes set, port 0.
    KXIxeNetAddr() = default;
    KXIxeNetAddr(int family, const unsigned char* bytes, unsigned short port) { set(family, bytes, port); }
    KXIxeNetAddr(bool useProxyHeader, bool intruder, const IxeReportEventStruct* event) {
        set(useProxyHeader, intruder, event);
    }

    // Copies 4 bytes for family 2 (IPv4), else 16.
    void set(int family, const unsigned char* bytes, unsigned short port);
    // The victim or the intruder of an engine record; with the proxy header
    // in use and present, the intruder is the client it named.
    void set(bool useProxyHeader, bool intruder, const IxeReportEventStruct* event);

    uint32_t hash() const;
    // 0 when equal; otherwise non-zero (-1 for different families).
    int compare(const KXIxeNetAddr& other) const;
    bool operator==(const KXIxeNetAddr& other) const { return compare(other) == 0; }
    KXIxeNetAddr* clone() const { return new KXIxeNetAddr(family_, bytes_, port_); }

    // The address, and ":" and the port when there is one; "" (after message
    // 0x389834b9) when the address cannot be shown. Made on first use.
    const std::string& toString() const;

    int family() const { return family_; }
    unsigned short port() const { return port_; }
    const unsigned char* bytes() const { return bytes_; }
    size_t usedBytes() const { return family_ == 2 ? 4 : 16; }

    struct Hasher {
        size_t operator()(const KXIxeNetAddr& a) const { return a.hash(); }
    };

private:
    unsigned short port_ = 0;
    unsigned char bytes_[16] = {};
    int family_ = 2;
    mutable std::string text_;
};

#endif
