// The unauthenticated credential of a request: the worker thread's prepared
// one with this request's connection attributes laid over it, or, on a
// thread without one, a credential made by the framework's "unauthenticated"
// mechanism. The prepared credential is made once for the process, held by
// every worker, and never changed (it reads nothing of the policy): every
// anonymous request shares its attribute list, and a request whose
// connection values the thread has seen lately shares the credential made
// for them, neither copied nor given a handle of its own (the runtime keeps
// the last few, and one the runtime lets go lives on while requests hold
// it).
#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>
#include <string>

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

// The credentials this thread handed out last, with the values each was
// made of. A thread serves the same few clients over and over, request
// after request with the same connection values, and its workers hold one
// prepared credential: the next such request of any worker gets the same
// credential again, shared, without its values being worked out and given
// to the runtime one by one. The thread holds both the credential and the
// prepared one it reads, so that neither handle can name another
// credential while it is kept. A new set of values takes the oldest slot.
class RecentUnauthenticated {
public:
    static constexpr std::size_t kLongest = 512;
    static constexpr int kKept = 8;

    // The kept credential for these values, shared, or 0.
    azn_creds_h_t find(azn_creds_h_t prepared, const char* qop, const char* agent, const char* address, bool v6,
                       int level) const {
        for (const Kept& k : kept_) {
            if (k.made == 0 || k.prepared != prepared || k.level != level || k.v6 != v6 ||
                (agent != nullptr) != k.hasAgent)
                continue;
            if (k.qop != qop || k.address != address || (k.hasAgent && k.agent != agent)) continue;
            azn_creds_h_t shared = 0;
            return azn_creds_share(k.made, &shared) == AZN_S_COMPLETE ? shared : 0;
        }
        return 0;
    }
    void keep(azn_creds_h_t prepared, const char* qop, const char* agent, const char* address, bool v6, int level,
              azn_creds_h_t made) {
        if (std::strlen(qop) > kLongest || std::strlen(address) > kLongest ||
            (agent != nullptr && std::strlen(agent) > kLongest))
            return;
        Kept* slot = &kept_[next_];
        next_ = (next_ + 1) % kKept;
        slot->forget();
        if (azn_creds_share(prepared, &slot->prepared) != AZN_S_COMPLETE) {
            slot->prepared = 0;
            return;
        }
        if (azn_creds_share(made, &slot->made) != AZN_S_COMPLETE) {
            slot->made = 0;
            slot->forget();
            return;
        }
        slot->qop.assign(qop);
        slot->address.assign(address);
        slot->hasAgent = agent != nullptr;
        slot->agent.assign(slot->hasAgent ? agent : "");
        slot->v6 = v6;
        slot->level = level;
    }
    ~RecentUnauthenticated() {
        for (Kept& k : kept_) k.forget();
        gone() = true;
    }
    static RecentUnauthenticated* mine() {
        if (gone()) return nullptr;
        thread_local RecentUnauthenticated recent;
        return &recent;
    }

private:
    struct Kept {
        azn_creds_h_t prepared = 0;
        azn_creds_h_t made = 0;
        std::string qop;
        std::string address;
        std::string agent;
        bool hasAgent = false;
        bool v6 = false;
        int level = 0;
        void forget() {
            if (made != 0) azn_creds_delete(&made);
            if (prepared != 0) azn_creds_delete(&prepared);
            made = 0;
            prepared = 0;
        }
    };
    // Set once the thread's keeping is gone (its exit).
    static bool& gone() {
        thread_local bool flag = false;
        return flag;
    }

    Kept kept_[kKept];
    int next_ = 0;
};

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
    const int level = kxcfg.ip_support_level;
    RecentUnauthenticated* last = RecentUnauthenticated::mine();
    const char* addressText = address != nullptr ? address : "";
    if (last != nullptr) {
        if (azn_creds_h_t kept = last->find(*prepared, qop, h->user_agent, addressText, v6, level)) return kept;
    }
    unsigned char bytes[16] = {};
    const bool parsed = address != nullptr && *address != '\0' && address_bytes(address, v6, bytes);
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
    if (last != nullptr) last->keep(*prepared, qop, h->user_agent, addressText, v6, level, copy);
    return copy;
}
