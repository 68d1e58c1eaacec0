#include "zkn_cdsso_query.h"

std::string zkn_cdsso_strip_arguments(const std::string& query, const std::vector<std::string>& names,
                                      bool* removed) {
    *removed = false;
    std::string kept;
    size_t start = 0;
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        const size_t length = end - start;
        const size_t eq = query.find('=', start);
        const size_t nameLength = eq != std::string::npos && eq < end ? eq - start : length;
        bool drop = false;
        for (const std::string& n : names)
            drop = drop || (!n.empty() && n.size() == nameLength && query.compare(start, nameLength, n) == 0);
        if (drop) {
            *removed = true;
        } else if (length > 0) {
            if (!kept.empty()) kept += '&';
            kept.append(query, start, length);
        }
        start = end + 1;
    }
    return kept;
}
