// The query of a vouch-for request ("<community>&<return URL>") as the
// e-community module takes it apart: the return URL parsed strictly, and a
// parsed URL rebuilt and parsed again to the same parts; the token
// arguments removed from its query.
#include <stddef.h>
#include <stdint.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "zkn_ecsso_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view query(reinterpret_cast<const char*>(data), size);
    std::string community, returnURL;
    if (!zkn_ecsso::splitVouchForQuery(query, &community, &returnURL)) return 0;
    if (community.find('&') != std::string::npos) std::abort();
    zkn_ecsso::URLParts parts;
    if (!zkn_ecsso::parseReturnURL(returnURL, &parts)) return 0;
    if (parts.host.empty() || parts.path.empty() || parts.path[0] != '/') std::abort();
    for (char c : parts.host)
        if (c == '@' || c == '%' || c == '\\' || c == '#' || c == '/' || c == ':') std::abort();
    const std::string joined = zkn_ecsso::joinURL(parts);
    zkn_ecsso::URLParts again;
    if (!zkn_ecsso::parseReturnURL(joined, &again) || zkn_ecsso::joinURL(again) != joined || again.host != parts.host)
        std::abort();
    bool removed = false;
    const std::string kept = zkn_ecsso::withoutArgument(parts.query, "KV-VF", &removed);
    std::string value;
    if (zkn_ecsso::argument(kept, "KV-VF", &value)) std::abort();
    return 0;
}
