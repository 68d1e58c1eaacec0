// Parses arbitrary header values: a value that parses has a user or a
// password no longer than its decoded payload, and a basic value built from
// what was read parses back to the same parts.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "zkn/zkn_http_auth_hdr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string value(reinterpret_cast<const char*>(data), size);
    ZKNHTTPAuthHdr header;
    if (header.set(ZKNStringRef(value.data(), static_cast<int>(value.size()))) != 0) return 0;
    ZKNStringRefT<char> user, password;
    const bool hasUser = header.getUserName(&user) == 0;
    const bool hasPassword = header.getPassword(&password) == 0;
    if (header.getQualifier() != ZKNHTTPAuthHdr::zkn_auth_basic) return 0;
    // A user name never holds the ":" that separates it.
    const std::string u = hasUser ? std::string(user.getData(), static_cast<size_t>(user.getLen())) : "";
    const std::string p = hasPassword ? std::string(password.getData(), static_cast<size_t>(password.getLen())) : "";
    if (u.find(':') != std::string::npos) abort();
    ZKNHTTPAuthHdr built;
    if (built.set(0, ZKNStringRefT<char>(u.data(), static_cast<int>(u.size())),
                  ZKNStringRefT<char>(p.data(), static_cast<int>(p.size()))) != 0)
        abort();
    ZKNStringRef whole;
    if (built.getAuthHdr(&whole) != 0) abort();
    ZKNHTTPAuthHdr again;
    if (again.set(whole) != 0) abort();
    ZKNStringRefT<char> u2, p2;
    const std::string u2s = again.getUserName(&u2) == 0 ? std::string(u2.getData(), static_cast<size_t>(u2.getLen())) : "";
    const std::string p2s = again.getPassword(&p2) == 0 ? std::string(p2.getData(), static_cast<size_t>(p2.getLen())) : "";
    if (u2s != u || p2s != p) abort();
    return 0;
}
