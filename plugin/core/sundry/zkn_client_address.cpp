#include "zkn_client_address.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "zfc/ZInet.h"

ZKNClientAddress ZKNClientAddress::read(const char* data, int length) {
    ZKNClientAddress a;
    if (data == nullptr || length <= 0) return a;
    if (length >= 7 && strncasecmp(data, "::ffff:", 7) == 0) {
        data += 7;
        length -= 7;
    }
    a.original = data;
    a.text.assign(data, static_cast<size_t>(length));
    if (a.text.find(':') != std::string::npos) {
        a.kind = ipv6;
    } else {
        a.kind = zinet_pton_7_0_0(2, a.text.c_str(), &a.address) == 1 ? ipv4 : unparsable;
    }
    return a;
}

std::string ZKNClientAddress::hexReversed() const {
    const auto* b = reinterpret_cast<const unsigned char*>(&address.s_addr);
    char text[16];
    snprintf(text, sizeof text, "0x%02X%02X%02X%02X", b[3], b[2], b[1], b[0]);
    return text;
}

std::string ZKNClientAddress::hexInOrder() const {
    const auto* b = reinterpret_cast<const unsigned char*>(&address.s_addr);
    char text[16];
    snprintf(text, sizeof text, "0x%02X%02X%02X%02X", b[0], b[1], b[2], b[3]);
    return text;
}
