#include "certmapper_options.h"

namespace certmapper {

std::string findOption(const std::string& joined, const std::string& name) {
    const size_t at = joined.find(name);
    if (at == std::string::npos) return {};
    const size_t start = at + name.size();
    size_t end = joined.size();
    for (const char* next : {"debug=", "rule="}) {
        // The first occurrence in the whole text ends the value when it
        // lies behind the value's start.
        const size_t found = joined.find(next);
        if (found != std::string::npos && found >= start && found < end) end = found;
    }
    std::string value = joined.substr(start, end - start);
    while (value.size() > 1 && value.back() == ' ') value.pop_back();
    return value;
}

}  // namespace certmapper
