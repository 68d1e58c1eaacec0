// The unauthenticated credential of a request: the worker thread's prepared
// one with this request's connection attributes laid over it, or, on a
// thread without one, a credential made by the framework's "unauthenticated"
// mechanism. The prepared credential is built once per thread and never
// changed (it reads nothing of the policy): every anonymous request of the
// thread shares its attribute list, and a request whose connection values
// the thread has seen lately shares the credential made for them, neither
// copied nor given a handle of its own (the runtime keeps the last few,
// and one the runtime lets go lives on while requests hold it).
#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>

#include "authn/authn_creds.h"
#include "authn/road_authn.h"
#include "dvweb/thread_data.h"
#include "http/server/KxConnector.h"
#include "http/server/h_s_t.h"
#include "kv/kv_creds_share.h"
#include "server/config/kx_config.h"

namespace {

// "0x" and eight lower-case hexadecimal digits.
void hex32(uint32_t value, char (&out)[11]) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out[0] = '0';
    out[1] = 'x';
    for (int i = 0; i < 8; ++i) out[2 + i] = kDigits[(value >> (28 - 4 * i)) & 15u];
    out[10] = '\0';
}

// The client address text as bytes. A thread serves the same few clients
// over and over (a kept-alive connection sends request after request), so
// the last text read is kept with its bytes and not parsed again.
bool address_bytes(const char* address, bool v6, unsigned char (&bytes)[16]) {
    struct Last {
        char text[INET6_ADDRSTRLEN + 1];
        bool v6;
        bool parsed;
        unsigned char bytes[16];
    };
    thread_local Last last{};
    if (last.text[0] != '\0' && last.v6 == v6 && std::strcmp(last.text, address) == 0) {
        std::memcpy(bytes, last.bytes, sizeof bytes);
        return last.parsed;
    }
    const bool parsed = inet_pton(v6 ? AF_INET6 : AF_INET, address, bytes) == 1;
    const std::size_t length = std::strlen(address);
    if (length < sizeof last.text) {
        std::memcpy(last.text, address, length + 1);
        last.v6 = v6;
        last.parsed = parsed;
        std::memcpy(last.bytes, bytes, sizeof bytes);
    }
    return parsed;
}

}  // namespace

azn_creds_h_t get_unauth_cred(h_s_t* h, unsigned long* status) {
    *status = 0;
    auto* prepared = static_cast<azn_creds_h_t*>(thread_data_get_mydata(0));
    if (prepared == nullptr || *prepared == 0) {
        ytauthn_authn_info_t info;
        get_standard_auth_info(h, &info);
        azn_creds_h_t creds = 0;
        kvweb_authenticate("unauthenticated", &info, &creds, nullptr, status);
        if (*status != 0 && creds != 0) azn_creds_delete(&creds);
        return creds;
    }

    // This request's values: the texts live on this stack until the copy
    // has taken them.
    azn_creds_string_t mine[AZN_CREDS_MAX_COPY_STRINGS];
    unsigned count = 0;
    const char* qop = "None";
    if (h->connector != nullptr && *h->connector->description().getChars() != '\0') {
        qop = h->connector->description().getChars();
    }
    mine[count++] = {azn_cred_qop_info, qop};
    if (h->user_agent != nullptr) mine[count++] = {azn_cred_browser_info, h->user_agent};

    const char* address = h->client_ident.client_address;
    const bool v6 = h->client_ident.is_ipv6 != 0;
    unsigned char bytes[16] = {};
    const bool parsed = address != nullptr && *address != '\0' && address_bytes(address, v6, bytes);
    const int level = kxcfg.ip_support_level;
    uint32_t inMemory = 0;
    std::memcpy(&inMemory, bytes, 4);
    char displaced[11];
    char network[11];
    if (parsed && (level & 1) != 0 && !v6) {
        // The address as the 32-bit value in memory: on this little-endian
        // target the last octet comes first.
        hex32(inMemory, displaced);
        mine[count++] = {azn_cred_ip_address, displaced};
    }
    if (parsed && (level & 2) != 0) {
        mine[count++] = {azn_cred_ip_family, v6 ? azn_cred_ip_family_af_inet6 : azn_cred_ip_family_af_inet};
        if (!v6) {
            hex32(ntohl(inMemory), network);
            mine[count++] = {azn_cred_network_address_bin, network};
        }
        mine[count++] = {azn_cred_network_address_str, address};
    }
    azn_creds_h_t copy = 0;
    const azn_status_t st = azn_creds_share_with_strings(*prepared, mine, count, &copy);
    if (st != AZN_S_COMPLETE) {
        *status = st;
        return 0;
    }
    return copy;
}
