// Parses arbitrary Accept-Language and Accept-Charset values: the lists hold
// no more items than the parsers keep, and no item is longer than a name.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "zkn/zkn_accept_header.h"

namespace {

size_t items(const std::string& list, size_t* longest) {
    size_t count = 0;
    *longest = 0;
    size_t start = 0;
    while (start <= list.size() && !list.empty()) {
        size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        *longest = std::max(*longest, end - start);
        ++count;
        start = end + 1;
    }
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string header(reinterpret_cast<const char*>(data), size);
    ZKNStringRef value(header.data(), static_cast<int>(header.size()));
    ZKNString charsets;
    zkn_parse_accept_charset(value, &charsets);
    size_t longest = 0;
    const std::string c(charsets.getData(), static_cast<size_t>(charsets.getLen()));
    if (items(c, &longest) > zkn_accept_charset_max || longest > zkn_accept_name_max) abort();
    ZKNString languages;
    zkn_parse_accept_language(value, &languages);
    const std::string l(languages.getData(), static_cast<size_t>(languages.getLen()));
    // Each element gives its name, maybe "C", maybe its bare language, and
    // the list ends with an empty item.
    if (items(l, &longest) > 3 * zkn_accept_language_max + 1 || longest > 32) abort();
    return 0;
}
