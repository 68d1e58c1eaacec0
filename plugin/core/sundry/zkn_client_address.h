// The client address text as the credential and authentication routines
// read it: an IPv4-mapped prefix is dropped, text with a ':' is IPv6 (kept
// as text only), anything else is parsed as IPv4.
#ifndef ZKN_CLIENT_ADDRESS_H
#define ZKN_CLIENT_ADDRESS_H

#include <netinet/in.h>

#include <string>

struct ZKNClientAddress {
    enum Kind { none, ipv6, ipv4, unparsable } kind = none;
    std::string text;  // without the mapped prefix
    const char* original = nullptr;  // the same text inside the caller's string
    in_addr address{};

    static ZKNClientAddress read(const char* data, int length);
    // "0x" and the four bytes of the address, last to first or first to last.
    std::string hexReversed() const;
    std::string hexInOrder() const;
};

#endif
