// An authentication token's DER as a peer may write it, with its text
// fields' bytes exactly as given (a text with or without its NUL, empty),
// for tests of what the readers take.
#ifndef KVTEST_TOKEN_DER_H
#define KVTEST_TOKEN_DER_H

#include <cstdint>
#include <string>
#include <vector>

#include "asn1/DerWriter.h"

namespace kvtest {

inline std::vector<uint8_t> authtokDer(const std::string& principal, const std::string& domain, int64_t stamp) {
    kvasn1::DerWriter w;
    w.beginSequence();
    w.writeInteger(1);
    w.writeInteger(1);
    w.writeInteger(0);
    w.writeInteger(stamp);
    w.writeOctetString(principal.data(), principal.size());
    w.writeOctetString(domain.data(), domain.size());
    w.beginSequence();
    w.writeInteger(1);
    w.beginSequence();
    w.end();
    w.end();
    w.end();
    return w.take();
}

}  // namespace kvtest

#endif
