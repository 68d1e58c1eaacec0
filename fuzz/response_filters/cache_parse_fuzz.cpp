// The cache stage's readers of directive lists, numbers and separated
// fields, over any text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "http/filters/cache_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.substr(0, text.find('\0'));
    const char* rest = text.c_str();
    while (rest != nullptr) {
        char* token = cache_filter_get_next_arg(',', rest, &rest);
        if (token == nullptr) break;
        char* name = nullptr;
        char* value = nullptr;
        cache_filter_parse_arg(token, &name, &value);
        bool ok = false;
        const uint64_t number = cache_filter_get_ulong(value, &ok);
        if (!ok && number != 0) std::abort();
        if (cache_filter_get_uint(value) < -2147483647 - 1) std::abort();
        std::free(token);
    }
    std::string copy = text;
    char* fields[4];
    const int count = line_split(copy.data(), ':', fields, 4);
    if (count > 4 || count < -1) std::abort();
    for (int i = 0; i < count; ++i) {
        if (fields[i][0] == '\0' || fields[i][0] == ':') std::abort();
    }
    return 0;
}
