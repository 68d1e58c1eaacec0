#include "junctions/remote/ServerAddress.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstring>

#include "dvweb/runtime_msg.h"
#include "kv/fiber/name_lookup.h"
#include "kv/kv_svc.h"
#include "wad_msgs.h"
#include "wwa_msgs.h"

namespace {

// IPv6 results are only asked for where the host can use them.
bool ipv6Supported() {
    static const bool supported = [] {
        int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
        if (fd < 0) return false;
        ::close(fd);
        return true;
    }();
    return supported;
}

}  // namespace

unsigned long ServerAddress::getIpAddrStr(const char* host, uint16_t port, int* family,
                                          std::string* addressText, sockaddr_storage* address,
                                          socklen_t* length, bool wantCanonical,
                                          std::string* canonicalName) {
    const char* name = host != nullptr ? host : "";
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_family = ipv6Supported() ? AF_UNSPEC : AF_INET;
    const bool canonical = wantCanonical && std::strchr(name, '.') == nullptr;
    if (canonical) hints.ai_flags |= AI_CANONNAME;
    const std::string service = std::to_string(port);

    addrinfo* results = nullptr;
    const addrinfo* chosen = nullptr;
    if (*name != '\0' && kv::fiber::lookup_name(name, service.c_str(), &hints, &results) == 0) {
        for (const addrinfo* ai = results; ai != nullptr; ai = ai->ai_next) {
            if ((ai->ai_family == AF_INET || ai->ai_family == AF_INET6) &&
                ai->ai_addrlen <= sizeof(sockaddr_storage)) {
                chosen = ai;
                break;
            }
        }
    }
    if (chosen == nullptr) {
        if (results != nullptr) ::freeaddrinfo(results);
        KV_SVC_MSG(adm_svc_handle, wad_s_junction, svc_c_sev_error, QNFAD0411E, name);
        return QNFWA1218E;
    }

    char text[INET6_ADDRSTRLEN] = "";
    const void* raw = chosen->ai_family == AF_INET
                          ? static_cast<const void*>(
                                &reinterpret_cast<const sockaddr_in*>(chosen->ai_addr)->sin_addr)
                          : static_cast<const void*>(
                                &reinterpret_cast<const sockaddr_in6*>(chosen->ai_addr)->sin6_addr);
    ::inet_ntop(chosen->ai_family, raw, text, sizeof text);
    *family = chosen->ai_family;
    *addressText = text;
    std::memset(address, 0, sizeof *address);
    std::memcpy(address, chosen->ai_addr, chosen->ai_addrlen);
    *length = chosen->ai_addrlen;
    // The first result carries the canonical name.
    if (canonical && canonicalName != nullptr && results->ai_canonname != nullptr)
        *canonicalName = results->ai_canonname;
    ::freeaddrinfo(results);
    return 0;
}

unsigned long ServerAddress::load(const char* host, uint16_t port, bool wantCanonical,
                                  std::string* canonicalName) {
    if (isResolved()) return 0;
    // Looked up with no lock held: the look-up parks the request (it runs on
    // the blocking pool), and a lock held across it would stall every other
    // request of the thread that wants it. Requests that come together may
    // each look the name up; the first answer is kept.
    int family = 0;
    std::string text;
    sockaddr_storage address{};
    socklen_t length = 0;
    std::string canonical;
    unsigned long status = getIpAddrStr(host, port, &family, &text, &address, &length,
                                        wantCanonical, &canonical);
    if (status != 0) return status;
    std::lock_guard<std::mutex> hold(resolving_);
    if (isResolved()) return 0;  // another request got here first
    if (canonicalName != nullptr && !canonical.empty()) *canonicalName = std::move(canonical);
    family_ = family;
    text_ = std::move(text);
    address_ = address;
    length_ = length;
    resolved_.store(true, std::memory_order_release);
    return 0;
}
