// The unauthenticated credential of a request: a copy of the worker thread's
// prepared one with this request's connection attributes, or, on a thread
// without one, a credential made by the framework's "unauthenticated"
// mechanism.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "authn/authn_creds.h"
#include "authn/road_authn.h"
#include "dvweb/thread_data.h"
#include "http/server/KxConnector.h"
#include "http/server/h_s_t.h"
#include "server/config/kx_config.h"

namespace {

// "0x" and eight lower-case hexadecimal digits.
void hex32(uint32_t value, char (&out)[11]) {
    std::snprintf(out, sizeof out, "0x%08x", value);
}

azn_status_t set(azn_creds_h_t creds, const char* name, const char* value) {
    return azn_creds_set_attr_value_string(creds, 0, name, value);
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

    // The prepared credential belongs to this thread alone: refreshing it
    // needs no lock.
    azn_creds_h_t mine = *prepared;
    const char* qop = "None";
    if (h->connector != nullptr && *h->connector->description().getChars() != '\0') {
        qop = h->connector->description().getChars();
    }
    azn_status_t st = set(mine, azn_cred_qop_info, qop);
    if (h->user_agent != nullptr) st = set(mine, azn_cred_browser_info, h->user_agent);

    const char* address = h->client_ident.client_address;
    const bool v6 = h->client_ident.is_ipv6 != 0;
    unsigned char bytes[16] = {};
    const bool parsed =
        address != nullptr && inet_pton(v6 ? AF_INET6 : AF_INET, address, bytes) == 1;
    const int level = kxcfg.ip_support_level;
    if (parsed && (level & 1) != 0 && !v6) {
        // The address as the 32-bit value in memory: on this little-endian
        // target the last octet comes first.
        uint32_t inMemory = 0;
        std::memcpy(&inMemory, bytes, 4);
        char text[11];
        hex32(inMemory, text);
        st = set(mine, azn_cred_ip_address, text);
    }
    if (parsed && (level & 2) != 0) {
        st = set(mine, azn_cred_ip_family,
                 v6 ? azn_cred_ip_family_af_inet6 : azn_cred_ip_family_af_inet);
        if (!v6) {
            uint32_t inMemory = 0;
            std::memcpy(&inMemory, bytes, 4);
            char text[11];
            hex32(ntohl(inMemory), text);
            st = set(mine, azn_cred_network_address_bin, text);
        }
        st = set(mine, azn_cred_network_address_str, address);
    }
    azn_creds_h_t copy = 0;
    if (azn_creds_copy(mine, &copy) != AZN_S_COMPLETE) {
        *status = st != AZN_S_COMPLETE ? st : 1;
        return 0;
    }
    *status = st;
    return copy;
}
