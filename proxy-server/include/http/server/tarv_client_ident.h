// Who a request comes from and how the client is connected: the record the
// connection worker builds for every request and that authentication,
// authorization and the junctions read.
#ifndef KX_HTTP_SERVER_TARV_CLIENT_IDENT_H
#define KX_HTTP_SERVER_TARV_CLIENT_IDENT_H

#include <cstdint>

#include "azn.h"

enum tarv_client_kind_e : int32_t {
    TARV_CLIENT_TCP = 0,
    TARV_CLIENT_SSL = 2,
    TARV_CLIENT_ADMIN = 3,
};

struct tarv_client_ident_s_t {
    int32_t kind;                   // tarv_client_kind_e
    azn_creds_h_t creds;            // the user's credential; 0 before authentication
    azn_creds_h_t retained_creds;   // kept across a reauthentication of an inactive session
    int32_t protection;             // 0 plain connection, 2 TLS or administrative
    uint16_t port;                  // web port of the interface the client used
    const char* user_name;          // owned by the authentication code
    const char* client_address;     // owned by the connection
    int32_t is_ipv6;
};

// Fill the record for a plain or TLS client; the address text is kept by
// reference and the credentials are left as they are.
void tcp_client_ident_build(tarv_client_ident_s_t* ident, uint16_t port, const char* address,
                            int isIPv6);
void ssl_client_ident_build(tarv_client_ident_s_t* ident, uint16_t port, const char* address,
                            int isIPv6);

#endif
