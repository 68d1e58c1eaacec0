// A query as a browser may send it, with the token's arguments taken out.
// Whatever it holds: no argument of a token name is left, the arguments
// kept are those of the query in their order, and "removed" says whether
// one went.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zkn_cdsso_query.h"

namespace {

void check(bool condition) {
    if (!condition) abort();
}

std::vector<std::string> split(const std::string& query) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        out.push_back(query.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::string nameOf(const std::string& argument) { return argument.substr(0, argument.find('=')); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string query(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> names = {"KV-ID", "KV-REFERER", "KV-CDSSO-POST"};
    bool removed = false;
    const std::string kept = zkn_cdsso_strip_arguments(query, names, &removed);
    check(kept.size() <= query.size());
    std::vector<std::string> expected;
    bool dropped = false;
    for (const std::string& a : split(query)) {
        bool named = false;
        for (const std::string& n : names) named = named || nameOf(a) == n;
        dropped = dropped || named;
        if (!named && !a.empty()) expected.push_back(a);
    }
    check(removed == dropped);
    const std::vector<std::string> got = kept.empty() ? std::vector<std::string>() : split(kept);
    check(got == expected);
    return 0;
}
