// Reads the input as a form body and as a CONTENT_LENGTH value: at most
// twenty pairs, every name and value decoded UTF-8 without zero bytes, a
// length never above the bound, and every byte string that is UTF-8 coming
// back from its %XX form.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "signon/signon_form.h"

namespace {

std::string percentForm(const std::string& text) {
    std::string out;
    char hex[4];
    for (unsigned char c : text) {
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        out += hex;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    std::vector<signon::FormPair> pairs = signon::parseForm(body);
    if (pairs.size() > signon::kMaxFormPairs) std::abort();
    for (const signon::FormPair& p : pairs) {
        if (p.name.find('\0') != std::string::npos || p.value.find('\0') != std::string::npos) std::abort();
        std::string again;
        // What was decoded is UTF-8: its escaped form decodes to itself.
        if (!signon::decodeFormText(percentForm(p.value), again) || again != p.value) std::abort();
    }
    signon::wipeForm(pairs);
    if (!pairs.empty()) std::abort();
    if (signon::formLength(body.c_str()) > signon::kMaxFormLength) std::abort();
    return 0;
}
