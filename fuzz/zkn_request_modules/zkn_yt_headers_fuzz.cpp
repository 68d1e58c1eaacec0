// The identity headers a trusted agent sends: the certificate a "yt-creds"
// value carries lies inside it after its first comma and is never empty;
// the session key of any header value ends in ":" and the header's name;
// the groups header names each group once, quoted.
#include <stdlib.h>
#include <string.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zkn_yt_headers_text.h"

namespace {

void check(bool condition) {
    if (!condition) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto* text = reinterpret_cast<const char*>(data);
    const ZKNStringRefT<char> value(text, static_cast<int>(size));
    ZKNStringRefT<char> certificate;
    const void* comma = memchr(text, ',', size);
    const bool found = zkn_yt_creds_certificate(value, &certificate);
    check(found == (comma != nullptr && static_cast<const char*>(comma) + 1 < text + size));
    if (found) {
        check(certificate.getData() == static_cast<const char*>(comma) + 1);
        check(certificate.getData() + certificate.getLen() == text + size);
    }
    for (int type = 1; type < zkn_yt_types; ++type) {
        std::string key;
        zkn_yt_session_key(value, zkn_yt_header_name(type), &key);
        const std::string suffix = std::string(":") + zkn_yt_header_name(type);
        check(key.size() == size + suffix.size());
        check(key.compare(size, std::string::npos, suffix) == 0);
    }
    // The input as a group list, split at NUL bytes.
    std::vector<std::string> groups;
    size_t start = 0;
    for (size_t i = 0; i <= size; ++i)
        if (i == size || text[i] == '\0') {
            groups.emplace_back(text + start, i - start);
            start = i + 1;
        }
    const std::string header = zkn_yt_groups_value(groups);
    check(header.empty() || (header.front() == '"' && header.back() == '"'));
    return 0;
}
