// Syntax checks for host names, ports and textual IPv4/IPv6 addresses.
#include <ctype.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>

#include "webcore/kvw_net.h"
#include "webcore/webmsg.h"

namespace {

constexpr int kMaxHostName = 255;
constexpr int kMaxPortDigits = 5;
constexpr int kMaxPort = 65535;
constexpr int kMaxIpv4Text = 15;
constexpr int kMaxIpv6Text = 45;

#define NET_TRACE(...) KV_SVC_DEBUG(webcore_svc_handle, wyt_s_socket, 2, __VA_ARGS__)

// The traces print offending characters with %p, as the other socket
// traces do.
void* as_ptr(char c) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(static_cast<unsigned char>(c)));
}

// The bytes a host name may hold as they are: letters, digits, the
// unreserved marks and the sub-delimiters (RFC 3986 reg-name), ASCII only
// whatever the locale. A table, because every request's Host passes here
// byte by byte.
struct HostBytes {
    bool allowed[256] = {};
    constexpr HostBytes() {
        for (int c = '0'; c <= '9'; ++c) allowed[c] = true;
        for (int c = 'a'; c <= 'z'; ++c) allowed[c] = allowed[c - 'a' + 'A'] = true;
        for (const char* m = "-._~!$&'()*+,;="; *m != '\0'; ++m) allowed[static_cast<unsigned char>(*m)] = true;
    }
};
constexpr HostBytes kHostBytes;

bool is_sub_delim_or_unreserved(char c) {
    return kHostBytes.allowed[static_cast<unsigned char>(c)];
}

bool is_hex(char c) {
    return isxdigit(static_cast<unsigned char>(c)) != 0;
}
bool is_dec(char c) {
    return c >= '0' && c <= '9';
}

// Dotted IPv4 over [text, text + len): three dots, segments of 1-3 digits.
bool ipv4_text(const char* text, size_t len) {
    if (len > static_cast<size_t>(kMaxIpv4Text)) {
        NET_TRACE("isIpAddress2: input node len (%d) > %d\n", static_cast<int>(len), kMaxIpv4Text);
        return false;
    }
    int dots = 0;
    int seg = 0;
    for (size_t i = 0; i <= len; ++i) {
        if (i == len || text[i] == '.') {
            if (seg < 1 || seg > 3) {
                NET_TRACE("isIpAddress2: seg length out of range (%d)>%d or <1\n", seg, 3);
                return false;
            }
            if (i < len) ++dots;
            seg = 0;
            continue;
        }
        if (!is_dec(text[i])) {
            NET_TRACE("isIpAddress2: char %d (%p) is not a digit\n", static_cast<int>(i),
                      as_ptr(text[i]));
            return false;
        }
        ++seg;
    }
    if (dots != 3) {
        NET_TRACE("isIpAddress2: Invalid dot count: %d != 3\n", dots);
        return false;
    }
    return true;
}

bool ipv6_text(const char* text) {
    const size_t len = strlen(text);
    if (len > static_cast<size_t>(kMaxIpv6Text)) {
        NET_TRACE("isIpAddress2: input node len (%d) > %d\n", static_cast<int>(len), kMaxIpv6Text);
        return false;
    }
    // An IPv4 part after the last colon, when at least two colons precede it.
    const char* last_colon = strrchr(text, ':');
    size_t colons = 0;
    for (size_t i = 0; i < len; ++i) colons += text[i] == ':';
    size_t hex_end = len;  // where the hexadecimal part ends
    if (last_colon != nullptr && strchr(last_colon + 1, '.') != nullptr && colons >= 2) {
        const char* v4 = last_colon + 1;
        if (!ipv4_text(v4, strlen(v4))) {
            NET_TRACE("isIpAddress2: Invalid embedded ipv4 address (%s)\n", v4);
            return false;
        }
        hex_end = static_cast<size_t>(last_colon - text) + 1;
    }
    // Where the one "::" is allowed.
    long double_colon = -1;
    for (size_t i = 0; i + 1 < len; ++i) {
        if (text[i] == ':' && text[i + 1] == ':') {
            if (double_colon >= 0) {
                NET_TRACE("isIpAddress2: 2nd occurrence of :: at offset (%d)\n",
                          static_cast<int>(i));
                return false;
            }
            double_colon = static_cast<long>(i);
        }
    }
    // Segments of 0-4 hex digits; an empty one only next to the "::". With
    // an IPv4 part the segment after the last colon is that part.
    size_t start = 0;
    for (size_t i = 0; i <= hex_end; ++i) {
        const bool boundary = i == hex_end || text[i] == ':';
        if (!boundary) {
            if (!is_hex(text[i])) {
                NET_TRACE("isIpAddress2: char %d (%p) is not a hex digit\n", static_cast<int>(i),
                          as_ptr(text[i]));
                return false;
            }
            continue;
        }
        if (i == hex_end && hex_end != len) break;  // the IPv4 part follows
        const size_t seg = i - start;
        const long s = static_cast<long>(start);
        const bool empty_ok = double_colon >= 0 &&
                              (s == double_colon || s == double_colon + 1 || s == double_colon + 2);
        if (seg > 4 || (seg == 0 && !empty_ok)) {
            NET_TRACE("isIpAddress2: seg length out of range (%d)>%d or <1\n",
                      static_cast<int>(seg), 4);
            return false;
        }
        start = i + 1;
    }
    if (double_colon >= 0) {
        if (colons < 2 || colons > 7) {
            NET_TRACE("isIpAddress2: Invalid colon count: %d not betw 2&7\n",
                      static_cast<int>(colons));
            return false;
        }
    } else if (colons != 7) {
        NET_TRACE("isIpAddress2: Invalid colon count: %d != 7\n", static_cast<int>(colons));
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

int isHostName(const char* text) {
    if (text == nullptr) {
        NET_TRACE("isHostName: host is NULL\n");
        return 0;
    }
    // Bounded scan: never look further than one past the limit.
    const size_t len = strnlen(text, kMaxHostName + 1);
    if (len < 1 || len > static_cast<size_t>(kMaxHostName)) {
        NET_TRACE("isHostName: host length out of range (%d) >%d or <1\n", static_cast<int>(len),
                  kMaxHostName);
        return 0;
    }
    for (size_t i = 0; i < len; ++i) {
        if (text[i] == '%') {
            if (i + 2 >= len || !is_hex(text[i + 1]) || !is_hex(text[i + 2])) {
                NET_TRACE("isHostName: invalid pct-encoding at offset (%d)\n", static_cast<int>(i));
                return 0;
            }
            i += 2;
            continue;
        }
        if (!is_sub_delim_or_unreserved(text[i])) {
            NET_TRACE("isHostName: invalid char (%p) at offset (%d)\n", as_ptr(text[i]),
                      static_cast<int>(i));
            return 0;
        }
    }
    return 1;
}

int isPort(const char* text) {
    if (text == nullptr) {
        NET_TRACE("isPort: port is NULL\n");
        return 0;
    }
    const size_t len = strnlen(text, kMaxPortDigits + 1);
    if (len < 1 || len > static_cast<size_t>(kMaxPortDigits)) {
        NET_TRACE("isPort: port string length out of range (%d)>%d or <1\n", static_cast<int>(len),
                  kMaxPortDigits);
        return 0;
    }
    int value = 0;
    for (size_t i = 0; i < len; ++i) {
        if (!is_dec(text[i])) {
            NET_TRACE("isPort: non-numeric char at offset %d (%p)\n", static_cast<int>(i),
                      as_ptr(text[i]));
            return 0;
        }
        value = value * 10 + (text[i] - '0');
    }
    if (value < 1 || value > kMaxPort) {
        NET_TRACE("isPort: port(%d) > max (%d) or < 0\n", value, kMaxPort);
        return 0;
    }
    return 1;
}

int isIpAddress2(int family, const char* text) {
    if (text == nullptr) return 1;
    if (family == AF_INET) return ipv4_text(text, strlen(text));
    if (family == AF_INET6) return ipv6_text(text);
    NET_TRACE("isIpAddress2: invalid family (%d)\n", family);
    return 0;
}

}  // extern "C"
