// The service principal a Kerberos token's ticket names: the sname of the
// AP-REQ inside the GSS-API initial-context token, read without decrypting
// anything. The acceptor checks the ticket itself; this only tells which
// service it was issued for.
#ifndef KV_AUTHN_TICKET_SERVICE_H
#define KV_AUTHN_TICKET_SERVICE_H

#include <cstddef>
#include <string>

namespace kvauthn {

// The name components joined by "/" ("HTTP/www.example.com") and the realm;
// false when the token is no Kerberos AP-REQ token.
bool ticketService(const void* token, size_t length, std::string& name, std::string& realm);

}  // namespace kvauthn

#endif
