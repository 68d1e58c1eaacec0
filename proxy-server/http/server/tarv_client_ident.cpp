// Builders of the client identity for plain and TLS clients.
#include "http/server/tarv_client_ident.h"

namespace {
// Fills a client identity for plain TCP and TLS clients through one shared routine, so the two
// differ only in kind and in protection, 0 against 2. The user name is reset to null, so none is
// left over from earlier use.
void build(tarv_client_ident_s_t* ident, int32_t kind, int32_t protection, uint16_t port,
           const char* address, int isIPv6) {
    ident->kind = kind;
    ident->protection = protection;
    ident->port = port;
    ident->client_address = address;
    ident->is_ipv6 = isIPv6;
    ident->user_name = nullptr;
}
}  // namespace

void tcp_client_ident_build(tarv_client_ident_s_t* ident, uint16_t port, const char* address,
                            int isIPv6) {
    build(ident, TARV_CLIENT_TCP, 0, port, address, isIPv6);
}

void ssl_client_ident_build(tarv_client_ident_s_t* ident, uint16_t port, const char* address,
                            int isIPv6) {
    build(ident, TARV_CLIENT_SSL, 2, port, address, isIPv6);
}
