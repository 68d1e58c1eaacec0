// The tag scanner over a fuzz-chosen buffer: located values (META refresh
// URLs among them) lie inside the buffer, the record array grows as needed,
// and HTML_attr_val stays inside the limits it is given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "html_fuzz_setup.h"
#include "http/filters/html_scan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    html_fuzz::setup();
    std::vector<char> bytes(data, data + size);
    expbuf_s_t buffer{};
    buffer.data = bytes.empty() ? nullptr : bytes.data();
    buffer.length = bytes.size();
    buffer.capacity = bytes.size();
    html_attr_loc_t* locs = nullptr;
    int count = 0;
    int stopped = 0;
    html_locate_tag_attrs(gFilterAttributes, &buffer, &locs, &count, size % 2, &stopped);
    for (int i = 0; i < count; ++i) {
        if (locs[i].offset < 0 || locs[i].length < 0 ||
            static_cast<size_t>(locs[i].offset) + static_cast<size_t>(locs[i].length) > size) {
            std::abort();
        }
    }
    std::free(locs);
    if (!bytes.empty()) {
        const unsigned long end = static_cast<unsigned long>(bytes.size());
        const char* name = nullptr;
        int quote = 0;
        char* v = HTML_attr_val(html_base_url_attr(), bytes.data(), 0, end, &name, &quote, nullptr);
        if (v != nullptr && (v < bytes.data() || v > bytes.data() + bytes.size())) std::abort();
        char* p = bytes.data();
        start_of_HTML(&p, end);
        if (p < bytes.data() || p > bytes.data() + bytes.size()) std::abort();
    }
    return 0;
}
