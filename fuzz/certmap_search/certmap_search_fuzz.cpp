// The search string of a certificate-mapping rule: any bytes give a search
// (base, attribute and filter all non-empty and taken from the text), "no
// search string" or "malformed", and never a part longer than the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "DVWCertUserRegistry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string base, attribute, filter;
    const unsigned long st = DVWCertUserRegistry::parseSearchString(text, base, attribute, filter);
    if (st == 0) {
        if (base.empty() || attribute.empty() || filter.empty()) abort();
        if (text.find(base) == std::string::npos || text.find(attribute) == std::string::npos ||
            text.find(filter) == std::string::npos)
            abort();
    } else if (st != DVWCertUserRegistry::kNoSearchString && st != DVWCertUserRegistry::kMalformed) {
        abort();
    } else if (!base.empty() || !attribute.empty() || !filter.empty()) {
        abort();
    }
    return 0;
}
