// An authentication token's DER as a peer may write it, with its text
// fields' bytes exactly as given (a text with or without its NUL, empty),
// for tests of what the readers take.
#ifndef KVTEST_TOKEN_DER_H
#define KVTEST_TOKEN_DER_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "asn1/DerWriter.h"

namespace kvtest {

struct AuthtokDerFields {
    std::string principal;
    std::string domain;
    int64_t stamp = 0;
    int64_t leading = 1;  // the structure's first INTEGER
    int64_t version = 1;
    // Names and values, their bytes as given.
    std::vector<std::pair<std::string, std::vector<std::string>>> attributes;
};

inline std::vector<uint8_t> authtokDer(const AuthtokDerFields& f) {
    kvasn1::DerWriter w;
    w.beginSequence();
    w.writeInteger(f.leading);
    w.writeInteger(f.version);
    w.writeInteger(0);
    w.writeInteger(f.stamp);
    w.writeOctetString(f.principal.data(), f.principal.size());
    w.writeOctetString(f.domain.data(), f.domain.size());
    w.beginSequence();
    w.writeInteger(1);
    w.beginSequence();
    for (const auto& [name, values] : f.attributes) {
        w.beginSequence();
        w.writeInteger(1);
        w.writeOctetString(name.data(), name.size());
        w.beginSequence();
        for (const std::string& v : values) w.writeOctetString(v.data(), v.size());
        w.end();
        w.end();
    }
    w.end();
    w.end();
    w.end();
    return w.take();
}

inline std::vector<uint8_t> authtokDer(const std::string& principal, const std::string& domain, int64_t stamp) {
    AuthtokDerFields f;
    f.principal = principal;
    f.domain = domain;
    f.stamp = stamp;
    return authtokDer(f);
}

}  // namespace kvtest

#endif
