#include "dvvuruz/DVWQLVTrace.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

DVWSOAPTrace* vuruzTrace = nullptr;

std::string dvqlv_fingerprint(const char* secret) {
    if (secret == nullptr) return "(null)";
    // FNV-1a: 32 bits say nothing useful about a 256-bit identifier.
    std::uint32_t hash = 2166136261u;
    for (const char* p = secret; *p != '\0'; ++p) {
        hash ^= static_cast<unsigned char>(*p);
        hash *= 16777619u;
    }
    char text[16];
    std::snprintf(text, sizeof text, "#%08x", hash);
    return text;
}

std::string dvqlv_masked_value(const char* value, int length) {
    if (value == nullptr) return "(null)";
    const size_t size = length < 0 ? std::strlen(value) : static_cast<size_t>(length);
    return "<" + std::to_string(size) + " bytes>";
}
