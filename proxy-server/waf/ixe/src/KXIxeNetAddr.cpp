// Victim and intruder addresses: see KXIxeNetAddr.h.
#include "waf/ixe/KXIxeNetAddr.h"

#include <arpa/inet.h>

#include <cstring>

#include "dvweb/runtime_msg.h"
#include "kv/kv_svc.h"
#include "wad_msgs.h"

// Holds one IPv4 or IPv6 address with a port, filled from raw bytes or from an engine report
// event. Both set forms end in the same byte copy, which zeroes the old bytes and drops the cached
// text, so hash, compare and toString work on the new address.
void KXIxeNetAddr::set(int family, const unsigned char* bytes, unsigned short port) {
    family_ = family;
    port_ = port;
    std::memset(bytes_, 0, sizeof bytes_);
    if (bytes != nullptr) std::memcpy(bytes_, bytes, usedBytes());
    text_.clear();
}

// Picks one side of a report event. The proxy header's address is used for the intruder alone, and
// only when the setting is on and both header flags are present; with one flag missing the
// packet's own address is taken. A null event gives an all-zero IPv4 address.
void KXIxeNetAddr::set(bool useProxyHeader, bool intruder, const IxeReportEventStruct* event) {
    if (event == nullptr) {
        set(2, nullptr, 0);
        return;
    }
    const uint32_t both = IXE_FLAG_PROXY_HEADER_A | IXE_FLAG_PROXY_HEADER_B;
    if (intruder && useProxyHeader && (event->flags & both) == both) {
        const bool v4 = event->proxyFamily == IXE_FAMILY_IPV4;
        set(v4 ? 2 : 10, v4 ? event->proxyV4 : event->proxyV6, event->proxyPort);
        return;
    }
    const bool v4 = event->family == IXE_FAMILY_IPV4;
    if (intruder) {
        set(v4 ? 2 : 10, v4 ? event->intruderV4 : event->intruderV6, event->intruderPort);
    } else {
        set(v4 ? 2 : 10, v4 ? event->victimV4 : event->victimV6, event->victimPort);
    }
}

// Starting from 5381, each byte gives h * 33 xor byte: a first byte of 10 makes 177573 into
// 177583. Overflow wraps, and the port does not count.
uint32_t KXIxeNetAddr::hash() const {
    uint32_t h = 5381;
    for (size_t i = 0; i < usedBytes(); ++i) h = (h * 33) ^ bytes_[i];
    return h;
}

int KXIxeNetAddr::compare(const KXIxeNetAddr& other) const {
    if (family_ != other.family_) return -1;
    return std::memcmp(bytes_, other.bytes_, usedBytes());
}

const std::string& KXIxeNetAddr::toString() const {
    // The text is built on first use and kept until the next set. A failed conversion returns it
    // empty.
    if (!text_.empty()) return text_;
    char buffer[64];
    if (inet_ntop(family_ == 2 ? AF_INET : AF_INET6, bytes_, buffer, sizeof buffer) == nullptr) {
        KV_SVC_MSG(adm_svc_handle, wad_s_waf, svc_c_sev_error, QNFAD1209E);
        return text_;
    }
    text_ = buffer;
    if (port_ != 0) text_ += ":" + std::to_string(port_);
    return text_;
}
