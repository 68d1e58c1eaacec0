// The value of a browser's "KV-ECC" cookie as the e-community module splits
// it: the token before the first "!", the domain after it up to a further
// "!". Neither part may hold a "!", and both come from the value itself.
#include <stddef.h>
#include <stdint.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "zkn_ecsso_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view value(reinterpret_cast<const char*>(data), size);
    std::string token, domain;
    const bool split = zkn_ecsso::splitCookie(value, &token, &domain);
    if (token.find('!') != std::string::npos || domain.find('!') != std::string::npos) std::abort();
    if (split) {
        if (token.empty() || domain.empty()) std::abort();
        if (value.find(token + "!" + domain) == std::string_view::npos) std::abort();
    }
    // The domain's key candidates shrink label by label.
    size_t previous = std::string::npos;
    for (const std::string& candidate : zkn_ecsso::domainCandidates(domain)) {
        if (candidate.size() >= previous) std::abort();
        previous = candidate.size();
    }
    return 0;
}
