// TLS cipher rules per client address: rules for single hosts, for networks
// (address and mask) and a default choose the cipher suites that a client
// may use. All addresses are held as 128-bit IPv6 addresses, IPv4 mapped
// into ::ffff:0:0/96. The table is built once at start-up and then only read.
#ifndef KX_SSL_SSL_QOP_MGMT_H
#define KX_SSL_SSL_QOP_MGMT_H

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

// Internal cipher indexes 0..17, selected by configuration keywords.
using ssl_qop_mgmt_ciphers = int32_t;
inline constexpr int kSslQopCipherCount = 18;

extern "C" {
// Loads the rules of [ssl-qop-mgmt-hosts], [ssl-qop-mgmt-networks] and
// [ssl-qop-mgmt-default] when [ssl-qop] "ssl-qop-mgmt" is on. An invalid
// rule ends the process (QNFWA0306E with the stanza's text).
void ssl_qop_mgmt_setup();
}

// The cipher list text for one protocol version (by its cipher
// buffer number) for the client's address: two hexadecimal digits per suite
// (one for SSLv2). Newly allocated (malloc), at most 64 characters, possibly
// empty; the caller frees it.
char* ssl_qop_mgmt_get_cipher_specs(int cipherBuffer, const sockaddr* client, unsigned fips, unsigned aes);

// The pieces, for tests and the set-up.
bool parse_address(const char* text, in6_addr* out, unsigned isMask);
// 0, or -1 for a value that is not "ALL", "NONE" or a keyword. Null address
// means the default entry; null mask a host rule.
int ssl_qop_mgmt_add_entry(const in6_addr* address, const in6_addr* mask, const char* value);
// First index of a keyword, or -1; the second index (or -1) through second.
int ssl_qop_mgmt_conv_to_cipher(const char* keyword, ssl_qop_mgmt_ciphers* second);
bool is_addr_match(const in6_addr* a, const in6_addr* b, const in6_addr* mask);
// Empties the table (both lists and the default).
void ssl_qop_mgmt_reset();
// True when some rule selects an index of a suite that is never offered
// (no encryption, export keys, RC4 or single DES); the keyword or value in
// *which.
bool ssl_qop_mgmt_selects_weak(const char* value);

#endif
