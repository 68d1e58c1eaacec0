// TLS cipher rules per client address. The host list and the network list
// grow at their head (the line read last is tried first); host rules win
// over network rules, network rules over the default.
#include "ssl/ssl_qop_mgmt.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server/config/kx_config.h"
#include "server/logging/kx_trace_setup.h"
#include "tlk/tlk.h"
#include "webcore/dvwtrace.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"
#include "wwm_msgs.h"

namespace {

struct CipherKeyword {
    const char* keyword;
    int index;
};
// Read from the top: a keyword selects the indexes of its first two rows.
constexpr CipherKeyword kKeywords[] = {
    {"NULL", 15},       {"NULL", 17},        {"NULL", 16},       {"NULL-01", 17},    {"NULL-02", 16},
    {"DES-56", 9},      {"DES-56", 11},      {"DES-56", 10},     {"DES-56-09", 11},  {"DES-56-62", 10},
    {"FIPS-DES-56", 8}, {"DES-168", 2},      {"FIPS-DES-168", 1}, {"RC2-40", 14},    {"RC2-128", 7},
    {"RC4-40", 13},     {"RC4-56", 12},      {"RC4-128", 4},     {"RC4-128", 5},     {"RC4-128", 6},
    {"RC4-128-04", 5},  {"RC4-128-05", 6},   {"AES-128", 3},     {"AES-256", 0},
};

struct SpecRow {
    int index;
    const char* code;
};
struct SpecTable {
    const SpecRow* rows;
    size_t count;
};

constexpr SpecRow kSslV2[] = {{2, "7"}, {4, "1"}, {7, "3"}, {9, "6"}, {13, "2"}, {14, "4"}};
constexpr SpecRow kSslV3Fips[] = {{1, "FF"}, {8, "FE"}};
constexpr SpecRow kTls10[] = {{0, "35"},  {2, "0A"},  {3, "2F"},  {5, "04"},  {6, "05"},  {10, "62"},
                              {11, "09"}, {12, "64"}, {13, "03"}, {14, "06"}, {16, "02"}, {17, "01"}};
constexpr SpecRow kTls10Fips[] = {{0, "35"}, {1, "FF"}, {2, "0A"}, {3, "2F"}, {8, "FE"}, {11, "09"}};
constexpr SpecRow kTls11[] = {{0, "35"}, {2, "0A"}, {3, "2F"}, {4, "04"}, {4, "05"}, {9, "09"}, {15, "02"}, {15, "01"}};
constexpr SpecRow kTls11Fips[] = {{0, "35"}, {2, "0A"}, {3, "2F"}};
constexpr SpecRow kTls12[] = {{0, "35"}, {0, "3D"}, {0, "9D"}, {2, "0A"}, {3, "2F"},
                              {3, "3C"}, {3, "9C"}, {4, "05"}, {15, "02"}, {15, "3B"}};
constexpr SpecRow kTls12Fips[] = {{0, "35"}, {0, "3D"}, {0, "9D"}, {2, "0A"}, {3, "2F"}, {3, "3C"}, {3, "9C"}};

template <size_t N>
constexpr SpecTable table(const SpecRow (&rows)[N]) {
    return {rows, N};
}

SpecTable specTable(int cipherBuffer, unsigned fips) {
    switch (cipherBuffer) {
        case TLK_V2_CIPHER_SPECS:
            return fips ? SpecTable{nullptr, 0} : table(kSslV2);
        case TLK_V3_CIPHER_SPECS:
            return fips ? table(kSslV3Fips) : table(kTls10);
        case TLK_TLSV11_CIPHER_SPECS:
            return fips ? table(kTls11Fips) : table(kTls11);
        case TLK_TLSV12_CIPHER_SPECS:
            return fips ? table(kTls12Fips) : table(kTls12);
        default:
            return fips ? table(kTls10Fips) : table(kTls10);
    }
}

struct Entry {
    Entry* next = nullptr;
    in6_addr address{};
    in6_addr mask{};
    uint16_t count = 0;
    uint32_t order[kSslQopCipherCount]{};
    int32_t present[kSslQopCipherCount]{};
};

struct Table {
    Entry* hosts = nullptr;
    Entry* networks = nullptr;
    Entry defaults;
};

Table g_table;
in6_addr g_allOnes;

void clearList(Entry*& head) {
    while (head != nullptr) {
        Entry* next = head->next;
        delete head;
        head = next;
    }
}

void appendIndex(Entry& e, int index) {
    if (index < 0 || index >= kSslQopCipherCount || e.present[index]) return;
    e.present[index] = 1;
    e.order[e.count++] = static_cast<uint32_t>(index);
}

// Applies a rule value to an entry; false for an unknown value.
bool populate(Entry& e, const char* value) {
    if (strcasecmp(value, "NONE") == 0) {
        e.count = 0;
        std::memset(e.present, 0, sizeof e.present);
        return true;
    }
    if (strcasecmp(value, "ALL") == 0) {
        for (int i = 0; i < kSslQopCipherCount; ++i) appendIndex(e, i);
        return true;
    }
    ssl_qop_mgmt_ciphers second = -1;
    const int first = ssl_qop_mgmt_conv_to_cipher(value, &second);
    if (first < 0) return false;
    appendIndex(e, first);
    if (second >= 0) appendIndex(e, second);
    return true;
}

void mask_address(in6_addr* out, const in6_addr* address, const in6_addr* mask) {
    for (int i = 0; i < 16; ++i) out->s6_addr[i] = address->s6_addr[i] & mask->s6_addr[i];
}

void ipv4_sockaddr_to_ipv6_addr(const sockaddr* client, in6_addr* out) {
    std::memset(out, 0, sizeof *out);
    if (client == nullptr) return;
    if (client->sa_family == AF_INET6) {
        *out = reinterpret_cast<const sockaddr_in6*>(client)->sin6_addr;
        return;
    }
    if (client->sa_family == AF_INET) {
        out->s6_addr[10] = 0xFF;
        out->s6_addr[11] = 0xFF;
        std::memcpy(&out->s6_addr[12], &reinterpret_cast<const sockaddr_in*>(client)->sin_addr, 4);
    }
}

std::string ipv6_as_string(const in6_addr& a) {
    char text[40];
    std::snprintf(text, sizeof text, "%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x",
                  a.s6_addr[0], a.s6_addr[1], a.s6_addr[2], a.s6_addr[3], a.s6_addr[4], a.s6_addr[5],
                  a.s6_addr[6], a.s6_addr[7], a.s6_addr[8], a.s6_addr[9], a.s6_addr[10], a.s6_addr[11],
                  a.s6_addr[12], a.s6_addr[13], a.s6_addr[14], a.s6_addr[15]);
    return text;
}

dvwtrace_component_t* trace() { return g_dvw_trace_components[KX_TRACE_HTTP]; }

bool ipv6_supported() {
    // The system supports IPv6 when an IPv6 socket can be made.
    static const bool supported = [] {
        const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
        if (fd < 0) return false;
        ::close(fd);
        return true;
    }();
    return supported;
}

// Every index other than AES-256 (0) and AES-128 (3) selects suites the
// TLS toolkit never offers.
bool weakIndex(int index) { return index != 0 && index != 3; }

[[noreturn]] void invalid(unsigned long textCode) {
    const char* text = kvw_i18n_msg(textCode);
    KV_SVC_MSG(trv_svc_handle, wwa_s_ssl, svc_c_sev_fatal | svc_c_action_exit_bad, QNFWA0306E,
               text != nullptr ? text : "");
    std::exit(1);
}

void warnIfWeak(const char* name, const char* value, const char* stanza) {
    if (ssl_qop_mgmt_selects_weak(value))
        KV_SVC_MSG(trv_svc_handle, wwa_s_ssl, svc_c_sev_warning, QNFWA0356W, name, value, stanza);
}

}  // namespace

bool parse_address(const char* text, in6_addr* out, unsigned isMask) {
    if (text == nullptr || out == nullptr) return false;
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_family = ipv6_supported() ? AF_UNSPEC : AF_INET;
    addrinfo* found = nullptr;
    if (getaddrinfo(text, nullptr, &hints, &found) != 0 || found == nullptr) return false;
    const addrinfo* chosen = nullptr;
    if (ipv6_supported()) {
        for (const addrinfo* a = found; a != nullptr && chosen == nullptr; a = a->ai_next)
            if (a->ai_family == AF_INET6) chosen = a;
    }
    for (const addrinfo* a = found; a != nullptr && chosen == nullptr; a = a->ai_next)
        if (a->ai_family == AF_INET) chosen = a;
    if (chosen == nullptr) {
        freeaddrinfo(found);
        return false;
    }
    if (chosen->ai_family == AF_INET6) {
        *out = reinterpret_cast<const sockaddr_in6*>(chosen->ai_addr)->sin6_addr;
    } else {
        std::memset(out, 0, sizeof *out);
        // A mask keeps all 96 high bits, so it masks only the IPv4 part.
        if (isMask) {
            std::memset(out->s6_addr, 0xFF, 12);
        } else {
            out->s6_addr[10] = 0xFF;
            out->s6_addr[11] = 0xFF;
        }
        std::memcpy(&out->s6_addr[12], &reinterpret_cast<const sockaddr_in*>(chosen->ai_addr)->sin_addr, 4);
    }
    freeaddrinfo(found);
    return true;
}

int ssl_qop_mgmt_conv_to_cipher(const char* keyword, ssl_qop_mgmt_ciphers* second) {
    int first = -1;
    if (second != nullptr) *second = -1;
    if (keyword == nullptr) return -1;
    for (const CipherKeyword& k : kKeywords) {
        if (strcasecmp(k.keyword, keyword) != 0) continue;
        if (first < 0) {
            first = k.index;
        } else {
            if (second != nullptr) *second = k.index;
            break;
        }
    }
    return first;
}

bool is_addr_match(const in6_addr* a, const in6_addr* b, const in6_addr* mask) {
    uint32_t wa[4], wb[4], wm[4];
    std::memcpy(wa, a->s6_addr, 16);
    std::memcpy(wb, b->s6_addr, 16);
    std::memcpy(wm, mask->s6_addr, 16);
    for (int i = 0; i < 4; ++i)
        if ((wa[i] & wm[i]) != (wb[i] & wm[i])) return false;
    return true;
}

int ssl_qop_mgmt_add_entry(const in6_addr* address, const in6_addr* mask, const char* value) {
    if (value == nullptr) return -1;
    if (strcasecmp(value, "ALL") != 0 && strcasecmp(value, "NONE") != 0 &&
        ssl_qop_mgmt_conv_to_cipher(value, nullptr) < 0)
        return -1;
    if (address == nullptr) return populate(g_table.defaults, value) ? 0 : -1;
    const in6_addr* m = mask != nullptr ? mask : &g_allOnes;
    Entry*& head = mask != nullptr ? g_table.networks : g_table.hosts;
    for (Entry* e = head; e != nullptr; e = e->next) {
        if (std::memcmp(&e->mask, m, sizeof *m) == 0 && is_addr_match(&e->address, address, m))
            return populate(*e, value) ? 0 : -1;
    }
    auto* made = new Entry();
    mask_address(&made->address, address, m);
    made->mask = *m;
    if (!populate(*made, value)) {
        delete made;
        return -1;
    }
    made->next = head;
    head = made;
    return 0;
}

void ssl_qop_mgmt_reset() {
    std::memset(&g_allOnes, 0xFF, sizeof g_allOnes);
    clearList(g_table.hosts);
    clearList(g_table.networks);
    g_table.defaults = Entry();
}

bool ssl_qop_mgmt_selects_weak(const char* value) {
    if (value == nullptr || strcasecmp(value, "NONE") == 0) return false;
    if (strcasecmp(value, "ALL") == 0) return true;
    ssl_qop_mgmt_ciphers second = -1;
    const int first = ssl_qop_mgmt_conv_to_cipher(value, &second);
    return (first >= 0 && weakIndex(first)) || (second >= 0 && weakIndex(second));
}

extern "C" void ssl_qop_mgmt_setup() {
    ssl_qop_mgmt_reset();
    if (!kxcfg.ssl_qop_ssl_qop_mgmt) return;
    dvwtrace_component_t* t = trace();

    const kvlist_s_t& hosts = kxcfg.ssl_qop_mgmt_hosts_stanza;
    for (uint32_t i = 0; i < hosts.count; ++i) {
        const config_stanza_entry_t& e = hosts.entries[i];
        in6_addr address{};
        if (!parse_address(e.name, &address, 0) || ssl_qop_mgmt_add_entry(&address, nullptr, e.value) != 0)
            invalid(QNFWM1405E);
        if (t != nullptr) DVWTRACE(t, 9, "Adding Host: %s = %s", e.name, e.value);
        warnIfWeak(e.name, e.value, "ssl-qop-mgmt-hosts");
    }
    const kvlist_s_t& networks = kxcfg.ssl_qop_mgmt_networks_stanza;
    for (uint32_t i = 0; i < networks.count; ++i) {
        const config_stanza_entry_t& e = networks.entries[i];
        const char* slash = e.name != nullptr ? std::strchr(e.name, '/') : nullptr;
        if (slash == nullptr) invalid(QNFWM1406E);
        const std::string addressText(e.name, static_cast<size_t>(slash - e.name));
        in6_addr address{}, mask{};
        if (!parse_address(addressText.c_str(), &address, 0) || !parse_address(slash + 1, &mask, 1) ||
            ssl_qop_mgmt_add_entry(&address, &mask, e.value) != 0)
            invalid(QNFWM1406E);
        if (t != nullptr) DVWTRACE(t, 9, "Adding Subnet: %s/%s = %s", addressText.c_str(), slash + 1, e.value);
        warnIfWeak(e.name, e.value, "ssl-qop-mgmt-networks");
    }
    const kvlist_s_t& defaults = kxcfg.ssl_qop_mgmt_default_stanza;
    for (uint32_t i = 0; i < defaults.count; ++i) {
        const config_stanza_entry_t& e = defaults.entries[i];
        if (e.name == nullptr || strcasecmp(e.name, "default") != 0 ||
            ssl_qop_mgmt_add_entry(nullptr, nullptr, e.value) != 0)
            invalid(QNFWM1407E);
        if (t != nullptr) DVWTRACE(t, 9, "Adding Default = %s", e.value);
        warnIfWeak(e.name, e.value, "ssl-qop-mgmt-default");
    }
    if (hosts.count == 0 && networks.count == 0 && defaults.count == 0) invalid(QNFWM1407E);
}

char* ssl_qop_mgmt_get_cipher_specs(int cipherBuffer, const sockaddr* client, unsigned fips, unsigned aes) {
    in6_addr address{};
    ipv4_sockaddr_to_ipv6_addr(client, &address);
    dvwtrace_component_t* t = trace();
    const bool tracing = t != nullptr && dvwtrace_level(t) >= 9;
    const Entry* chosen = nullptr;
    for (const Entry* e = g_table.hosts; e != nullptr && chosen == nullptr; e = e->next) {
        if (tracing)
            DVWTRACE(t, 9, "Test Host Match: %s %s/%s", ipv6_as_string(address).c_str(),
                     ipv6_as_string(e->address).c_str(), ipv6_as_string(e->mask).c_str());
        if (std::memcmp(&e->address, &address, sizeof address) == 0) chosen = e;
    }
    const char* kind = "Host";
    if (chosen == nullptr) {
        kind = "SubNet";
        for (const Entry* e = g_table.networks; e != nullptr && chosen == nullptr; e = e->next) {
            if (tracing)
                DVWTRACE(t, 9, "Test SubNet Match: %s %s/%s", ipv6_as_string(address).c_str(),
                         ipv6_as_string(e->address).c_str(), ipv6_as_string(e->mask).c_str());
            if (is_addr_match(&e->address, &address, &e->mask)) chosen = e;
        }
    }
    if (chosen == nullptr) {
        kind = nullptr;
        chosen = &g_table.defaults;
    }
    std::string text;
    const SpecTable rows = specTable(cipherBuffer, fips);
    for (uint16_t i = 0; i < chosen->count; ++i) {
        const uint32_t index = chosen->order[i];
        if (!chosen->present[index]) continue;
        if (!aes && (index == 0 || index == 3)) continue;
        for (size_t r = 0; r < rows.count; ++r) {
            if (rows.rows[r].index != static_cast<int>(index)) continue;
            if (text.size() + std::strlen(rows.rows[r].code) > 64) break;
            text += rows.rows[r].code;
        }
    }
    if (tracing) {
        if (kind != nullptr)
            DVWTRACE(t, 9, "Matched %s entry for ciphers '%s'", kind, text.c_str());
        else
            DVWTRACE(t, 9, "Using Default entry for ciphers '%s'", text.c_str());
    }
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (out == nullptr) return nullptr;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}
