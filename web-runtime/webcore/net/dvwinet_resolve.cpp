// Resolution of a host to its canonical name and first address.
#include <netdb.h>
#include <stdlib.h>
#include <string.h>

#include "kv/fiber/name_lookup.h"
#include "webcore/dvw_memory.h"
#include "webcore/kvw_net.h"
#include "webcore/webmsg.h"
#include "wyt_msgs.h"

namespace {

void report_failure(const char* host, int error) {
    const char* text = error != 0 ? gai_strerror(error) : nullptr;
    KV_SVC_MSG(webcore_svc_handle, wyt_s_socket, svc_c_sev_error, QNFYT1062E, host, error,
               text != nullptr ? text : "");
}

bool only_digits_and_dots(const char* host) {
    for (const char* p = host; *p != '\0'; ++p)
        if (!((*p >= '0' && *p <= '9') || *p == '.')) return false;
    return true;
}

}  // namespace

extern "C" {

void dvwinet_gethostbyname3(const char* host, char** canonical, struct sockaddr** address,
                            socklen_t* address_length, int flags, unsigned long* status) {
    if (canonical) *canonical = nullptr;
    if (address) *address = nullptr;
    if (address_length) *address_length = 0;
    if (status == nullptr) return;
    *status = QNFYT1063E;
    if (host == nullptr || canonical == nullptr) {
        report_failure(host ? host : "", EAI_NONAME);
        return;
    }
    KV_SVC_DEBUG(webcore_svc_handle, wyt_s_socket, 2, "dvwinet_gethostbyname2 ENTRY: hostname=%s\n",
                 host);
    KV_SVC_DEBUG(webcore_svc_handle, wyt_s_socket, 4,
                 "dvwinet_gethostbyname2 calling getaddrinfo\n");

    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_flags = AI_CANONNAME;
    hints.ai_family = AF_UNSPEC;
    struct addrinfo* results = nullptr;
    int rc = kv::fiber::lookup_name(host, nullptr, &hints, &results);
    if (rc != 0 || results == nullptr || results->ai_canonname == nullptr) {
        report_failure(host, rc);
        if (results) freeaddrinfo(results);
        return;
    }
    const struct addrinfo* first = results;  // only the first result counts
    if (first->ai_family != AF_INET && first->ai_family != AF_INET6) {
        report_failure(host, EAI_FAMILY);
        freeaddrinfo(results);
        return;
    }

    char* name = nullptr;
    const bool numeric_v6 = strchr(host, ':') != nullptr;
    const bool numeric_v4 = first->ai_family == AF_INET && only_digits_and_dots(host);
    if (numeric_v6 || numeric_v4) {
        // A numeric host has no name of its own: ask for the address's name.
        char reverse[NI_MAXHOST];
        KV_SVC_DEBUG(webcore_svc_handle, wyt_s_socket, 4,
                     "dvwinet_gethostbyname2 calling getnameinfo\n");
        rc = kv::fiber::lookup_address(first->ai_addr, first->ai_addrlen, reverse, sizeof reverse, nullptr, 0,
                         flags);
        if (rc != 0) {
            report_failure(host, rc);
            freeaddrinfo(results);
            return;
        }
        name = xstrdup(reverse);
    } else {
        name = xstrdup(first->ai_canonname);
    }

    *canonical = name;
    if (address != nullptr && address_length != nullptr) {
        *address = static_cast<struct sockaddr*>(xmalloc(first->ai_addrlen));
        memcpy(*address, first->ai_addr, first->ai_addrlen);
        *address_length = first->ai_addrlen;
    }
    freeaddrinfo(results);
    *status = 0;
    KV_SVC_DEBUG(webcore_svc_handle, wyt_s_socket, 2,
                 "dvwinet_gethostbyname2 EXIT: canonhost=%s, rc=0x%08lx\n", name, 0UL);
}

void dvwinet_gethostbyname2(const char* host, char** canonical, struct sockaddr** address,
                            socklen_t* address_length, unsigned long* status) {
    dvwinet_gethostbyname3(host, canonical, address, address_length, NI_NAMEREQD, status);
}

}  // extern "C"
