// The request-data container built from arbitrary query, header and form
// values: the input's first line is the container's name, each further line
// a value. Every element is the name, the escaped value and the closing
// name; no raw special byte of a value survives; unescaped again each value
// is the one given.
#include <stdlib.h>
#include <string.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zkn_adi_container.h"

namespace {

void check(bool condition) {
    if (!condition) abort();
}

std::string unescape(const std::string& text) {
    static const std::pair<const char*, char> kEntities[] = {
        {"&quot;", '"'}, {"&amp;", '&'}, {"&apos;", '\''}, {"&lt;", '<'}, {"&gt;", '>'}};
    std::string out;
    for (size_t i = 0; i < text.size();) {
        bool replaced = false;
        for (const auto& [entity, c] : kEntities) {
            const size_t n = strlen(entity);
            if (text.compare(i, n, entity) == 0) {
                out += c;
                i += n;
                replaced = true;
                break;
            }
        }
        if (!replaced) out += text[i++];
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i <= input.size(); ++i)
        if (i == input.size() || input[i] == '\n') {
            lines.push_back(input.substr(start, i - start));
            start = i + 1;
        }
    const std::string name = lines[0];
    const int kind = zkn_adi_kind(name.data(), name.size());
    check(kind >= -1 && kind <= 2);
    check(kind == -1 || name.compare(0, 5, "DVKX_") == 0);
    std::string out;
    for (size_t v = 1; v < lines.size(); ++v) {
        const size_t before = out.size();
        zkn_adi_format(&out, name.data(), name.size(), lines[v].data(), lines[v].size());
        const std::string element = out.substr(before);
        const std::string open = "<" + name + ">", close = "</" + name + ">";
        check(element.compare(0, open.size(), open) == 0);
        check(element.size() >= open.size() + close.size());
        check(element.compare(element.size() - close.size(), close.size(), close) == 0);
        const std::string inner = element.substr(open.size(), element.size() - open.size() - close.size());
        check(inner.find_first_of("\"'<>") == std::string::npos);
        check(unescape(inner) == lines[v]);
    }
    return 0;
}
